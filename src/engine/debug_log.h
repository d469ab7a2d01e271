// The debug log: a transcript of the UCI conversation in a text file, every
// input line marked ">> " and every output line "<< ". Best effort: a failed
// write to the log never disturbs reading commands or writing replies.
#pragma once

#include <string>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

class DebugLog {
public:
    // Stops any running log (closing its file and giving standard input its
    // own buffer back), then, for a non-empty path, truncates that file and
    // logs to it. A file that cannot be opened ends the process with status 1
    // after "Unable to open debug log file " and the quoted path on standard
    // error.
    static void start(const std::string& path);

    // The output copy: the output sink passes every text it writes here,
    // holding the output lock. flush: the reply is complete, flush the log.
    static void copy_output(std::string_view text, bool flush);

    // Whether a log file is open.
    static bool active();
};

}  // namespace QV_NS
