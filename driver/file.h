// A stdio file held by a std::unique_ptr, closed with it: the driver's
// temporary files and documents, on any path out.
#ifndef KESTRUP_DRIVER_FILE_H
#define KESTRUP_DRIVER_FILE_H

#include <cstdio>
#include <memory>

namespace morvane::driver {

struct FechaArquivo {
    void operator()(std::FILE *arquivo) const { std::fclose(arquivo); }
};
using Arquivo = std::unique_ptr<std::FILE, FechaArquivo>;

}  // namespace morvane::driver

#endif
