#pragma once
// The window system's metrics by the classic index numbers.
namespace orvex {

// 0/1 screen width and height, 2/3 scroll bar width and height, 4 caption height, 7/8 dialog
// frame width and height, 15 menu bar height; answered from the Qt style in use (so a theme or
// a scaled screen changes them). Unknown indices answer 0.
int XbpGetSystemMetrics(int index);

}  // namespace orvex
