#pragma once
// Settings of the whole process: chosen once at start (--verbose) or by the operator for every
// field at once (the Insert key). Everything else application-wide lives in App.
namespace orvex {

// Insert or overwrite in every entry field; the Insert key toggles it.
bool insert_mode();
void set_insert_mode(bool on);

// Headless runs echo every panel change on stdout; a service leaves that to --verbose.
bool panel_echo_on();
void set_panel_echo(bool on);

}  // namespace orvex
