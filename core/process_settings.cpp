/*
 * Two process-wide switches, both on at start, kept in file-local variables and changed only
 * through their setters.
 */
#include "core/process_settings.h"

namespace orvex {

namespace {
bool g_insert = true;
bool g_panel_echo = true;
}  // namespace

bool insert_mode() { return g_insert; }
void set_insert_mode(bool on) { g_insert = on; }

bool panel_echo_on() { return g_panel_echo; }
void set_panel_echo(bool on) { g_panel_echo = on; }

}  // namespace orvex
