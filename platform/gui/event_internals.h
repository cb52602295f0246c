#pragma once
// Between the queue and the controls; not for the loops.
#include <functional>

#include "platform/gui/events.h"

namespace orvex::gui {

// Delivers the stored Qt copy of the event being handled, at most once.
void deliver_current_event();

// Sees every event before it is queued; true swallows it (wait_for_key takes its key).
using KeyWatch = std::function<bool(const AppEvent&)>;
void set_key_watch(KeyWatch watch);

// The mouse capture is ours, not Qt's: a grab would take the whole desktop's pointer and every
// click in our other windows. The control holding it gets its movements as usual; when the
// pointer leaves it (or end_capture() ends it) the capture ends and the control gets one
// movement with the pointer outside, as a captured control sees the pointer go.
void set_capture(QWidget* widget);  // nullptr: released by its holder, nothing reported
QWidget* capture();
// Before a box or a modal window takes over the mouse.
void end_capture();

}  // namespace orvex::gui
