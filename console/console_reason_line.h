// The serial layer's reasons on the tool's console. Its settings end without
// a line feed ("Stop bits : 1"), and the serial layer says why an open failed
// on standard error: where both streams are one terminal or one file
// (2>&1), that reason would carry on the settings' line. It starts on a line
// of its own instead; the console's texts stay as they are, and a standard
// error of its own (a file, a pipe) gets the reason alone, as before.
#ifndef KESTRUP_CONSOLE_REASON_LINE_H
#define KESTRUP_CONSOLE_REASON_LINE_H

namespace kestrup::console {

// abre_porta (line.h) for the tool: the reason the serial layer gives, if
// the open fails, is preceded on standard error by a line feed when
// standard output, flushed, is the same terminal or file (it is left in the
// middle of the settings' last line then). errno as abre_porta left it.
bool abre_porta_no_console(int porta);

}  // namespace kestrup::console

#endif
