// The printer's code pages by name: below both the converter (codepage.h)
// and its tables (codepage_tables.h), which each need to say which one.
#ifndef KESTRUP_DRIVER_ENCODING_H
#define KESTRUP_DRIVER_ENCODING_H

namespace morvane::driver {

// The printer's code page (the PPD's Codepage option).
enum class Codificacao { utf8, cp850, cp860, latin1, ascii };

}  // namespace morvane::driver

#endif
