#include "engine/debug_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "platform/process_exit.h"

namespace QV_NS {

namespace {

enum Direction { INPUT, OUTPUT };
constexpr const char* PREFIX[] = {">> ", "<< "};

void copy_input(char c);

// Pass-through buffer put in place of standard input's own while logging: no
// buffer area, so every character taken goes through uflow and is copied.
class Tie : public std::streambuf {
public:
    std::streambuf* wrapped = nullptr;

protected:
    int_type underflow() override { return wrapped->sgetc(); }
    int_type uflow() override {
        const int_type c = wrapped->sbumpc();
        // The reader gets the character whatever happens to the copy.
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            copy_input(traits_type::to_char_type(c));
        return c;
    }
    int sync() override { return wrapped->pubsync(); }
};

// Never destroyed: threads may still write replies while exit-time handlers
// run, and they must find a valid mutex. The exit handler only closes the file.
struct LogState {
    std::mutex mutex;  // the file and both pending lines; taken after the output lock
    std::FILE* file = nullptr;
    std::atomic<bool> open{false};  // lets writers skip the lock when no log runs
    // Each direction collects its line and writes it whole, so lines of the
    // two directions never mix inside one line of the file.
    std::string pending[2];
    Tie input_tie;
    bool exit_handler_registered = false;
};

LogState& state() {
    static LogState* const s = new LogState;
    return *s;
}

void write_line_locked(LogState& s, Direction d, bool complete) {
    std::string& line = s.pending[d];
    std::fputs(PREFIX[d], s.file);
    std::fwrite(line.data(), 1, line.size(), s.file);
    if (complete)
        std::fputc('\n', s.file);
    line.clear();
}

void append_locked(LogState& s, Direction d, std::string_view text) {
    for (char c : text) {
        if (c == '\n')
            write_line_locked(s, d, true);
        else
            s.pending[d] += c;
    }
}

// Appends text of one direction to the log, when one is open.
void copy_direction(Direction d, std::string_view text, bool flush) {
    LogState& s = state();
    if (!s.open.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(s.mutex);
    if (!s.file)
        return;
    append_locked(s, d, text);
    if (flush)
        std::fflush(s.file);
}

void copy_input(char c) {
    copy_direction(INPUT, std::string_view(&c, 1), c == '\n');
}

// Closes the file, writing out any unfinished line first. restore_input: give
// standard input its own buffer back (only the thread that reads commands may
// do that; the exit handler leaves the buffer, which passes through unlogged).
void stop_locked(LogState& s, bool restore_input) {
    if (restore_input && std::cin.rdbuf() == &s.input_tie)
        std::cin.rdbuf(s.input_tie.wrapped);
    if (!s.file)
        return;
    for (Direction d : {INPUT, OUTPUT})
        if (!s.pending[d].empty())
            write_line_locked(s, d, false);
    s.open.store(false, std::memory_order_release);
    std::fclose(s.file);  // a failed close loses only the log's tail
    s.file = nullptr;
}

void stop_at_exit() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    stop_locked(s, false);
}

}  // namespace

void DebugLog::start(const std::string& path) {
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.exit_handler_registered) {
            std::atexit(stop_at_exit);
            s.exit_handler_registered = true;
        }
        stop_locked(s, true);
        if (path.empty())
            return;
        s.file = std::fopen(path.c_str(), "we");
        if (s.file) {
            s.input_tie.wrapped = std::cin.rdbuf();
            std::cin.rdbuf(&s.input_tie);
            s.open.store(true, std::memory_order_release);
            return;
        }
    }
    // Nothing of the log is open here; the failure ends the process at once.
    std::ostringstream quoted;
    quoted << std::quoted(path);
    std::fprintf(stderr, "Unable to open debug log file %s\n", quoted.str().c_str());
    std::fflush(stderr);
    exit_process_now(1);
}

void DebugLog::copy_output(std::string_view text, bool flush) {
    copy_direction(OUTPUT, text, flush);
}

bool DebugLog::active() { return state().open.load(std::memory_order_acquire); }

}  // namespace QV_NS
