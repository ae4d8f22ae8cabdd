// Reading the rig's modem log from a test.
//
// Each line is "<pid> <device> <op> 0x<word-after>", op one of set, bis, bic,
// one line per change of a process's modem word for a mapped device, in the
// order the changes happened.
#ifndef KESTRUP_TESTS_RIG_LOG_H
#define KESTRUP_TESTS_RIG_LOG_H

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rig {

struct ModemChange {
    pid_t pid = 0;
    std::string device;
    std::string op;
    unsigned word = 0;
};

class ModemLog {
public:
    explicit ModemLog(std::string path) : path_(std::move(path)) {}

    // All changes so far; a missing file is an empty log. A malformed line
    // ends the reading, so a test sees it as missing changes.
    std::vector<ModemChange> changes() const
    {
        std::vector<ModemChange> out;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            ModemChange change;
            std::string word;
            if (!(fields >> change.pid >> change.device >> change.op >> word) ||
                word.rfind("0x", 0) != 0)
                break;
            change.word = static_cast<unsigned>(std::stoul(word.substr(2), nullptr, 16));
            out.push_back(change);
        }
        return out;
    }

    // The changes of one process on one device.
    std::vector<ModemChange> changes(pid_t pid, const std::string &device) const
    {
        std::vector<ModemChange> out;
        for (const ModemChange &change : changes())
            if (change.pid == pid && change.device == device)
                out.push_back(change);
        return out;
    }

    // The word after the last change by `pid` on `device`, if any.
    std::optional<unsigned> last_word(pid_t pid, const std::string &device) const
    {
        const auto mine = changes(pid, device);
        if (mine.empty())
            return std::nullopt;
        return mine.back().word;
    }

    // Whether some change set all of `lines` and a later one cleared all of
    // them, and nothing after that raised any of them again.
    bool rose_then_fell(pid_t pid, const std::string &device, unsigned lines) const
    {
        bool risen = false;
        bool fallen = false;
        for (const ModemChange &change : changes(pid, device)) {
            if ((change.word & lines) == lines) {
                risen = true;
                fallen = false;
            } else if (risen && (change.word & lines) == 0) {
                fallen = true;
            } else if (change.word & lines) {
                fallen = false;
            }
        }
        return risen && fallen;
    }

    size_t size() const { return changes().size(); }

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace rig

#endif
