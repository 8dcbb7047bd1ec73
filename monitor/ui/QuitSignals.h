// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl-C in the
// terminal that started it) close the window as the operator closes it: the
// connection ends and the settings are saved, instead of the program
// vanishing mid-request.
#pragma once

class QWidget;

// Call once, after the window exists; the signals then close `window`.
void CloseOnSignals(QWidget* window);
