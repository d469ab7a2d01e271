// libFuzzer harness over the readers of untrusted input: FEN text, move
// words, "position" and "go" arguments, and "setoption". The readers return
// the reason of a fatal command error instead of ending the process, which is
// how the harness intercepts the exit; it checks that every failure is one of
// the engine's fatal texts and that every accepted position survives a round
// trip through its FEN and its colour flip.
//
// The first input byte picks the reader; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/position.h"
#include "engine/command_readers.h"
#include "engine/uci_options.h"
#include "engine/uci_output.h"
#include "nnue/feature_tables.h"

namespace QV_NS {
namespace {

void discard(std::string_view, bool, void*) {}

void require(bool ok) {
    if (!ok)
        std::abort();
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The two families of position errors.
bool is_position_error(const std::string& s) {
    return starts_with(s, "Invalid FEN. ") || starts_with(s, "Unsupported position. ");
}

Position& scratch_position() {
    static Position* pos = new Position();
    return *pos;
}

// The engine's eleven options, with handlers that only count.
OptionsMap& options() {
    static OptionsMap* map = [] {
        auto* m = new OptionsMap();
        auto note = [](const Option&) -> std::optional<std::string> { return std::string("changed\n \n"); };
        m->add("Debug Log File", Option("", note));
        m->add("NumaPolicy", Option("auto", note));
        m->add("Threads", Option(1, 1, 1024, note));
        m->add("Hash", Option(16, 1, 33554432, note));
        m->add("Clear Hash", Option(note));
        m->add("Ponder", Option(false, nullptr));
        m->add("MultiPV", Option(1, 1, 128, nullptr));
        m->add("Move Overhead", Option(10, 0, 5000, nullptr));
        m->add("nodestime", Option(0, 0, 10000, nullptr));
        m->add("UCI_ShowWDL", Option(false, nullptr));
        m->add("EvalFile", Option("quoravel.nnue", note));
        m->info_listener = [](std::optional<std::string>) {};
        return m;
    }();
    return *map;
}

// An accepted position must give a FEN that reads back to the same FEN, and
// its flip must be a valid position whose flip is the original again.
void check_round_trip(Position& pos) {
    const std::string fen = pos.fen();
    StateInfo st{};
    Position& other = scratch_position();
    require(!other.set(fen, &st));
    require(other.fen() == fen);
    const std::string flipped = flipped_fen(fen);
    StateInfo st2{};
    require(!other.set(flipped, &st2));
    require(flipped_fen(other.fen()) == fen);
    (void)board_dump(pos);
}

void fuzz_fen(const std::string& text) {
    Position pos;
    StateInfo st{};
    if (std::optional<PositionSetError> e = pos.set(text, &st)) {
        require(is_position_error(e->what()));
        return;
    }
    check_round_trip(pos);
}

void fuzz_position_command(const std::string& text) {
    Position pos;
    std::unique_ptr<std::deque<StateInfo>> states;
    std::istringstream is(text);
    if (std::optional<std::string> reason = read_position(is, pos, states)) {
        require(is_position_error(*reason) || starts_with(*reason, "Illegal move: "));
        return;
    }
    if (states)
        check_round_trip(pos);
}

void fuzz_move_words(const std::string& text) {
    Position pos;
    std::unique_ptr<std::deque<StateInfo>> states;
    std::istringstream is("startpos moves " + text);
    if (std::optional<std::string> reason = read_position(is, pos, states)) {
        require(starts_with(*reason, "Illegal move: "));
        return;
    }
    // Every word was a legal move's exact text.
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        require(word.size() == 4);
    check_round_trip(pos);
}

void fuzz_go(const std::string& text) {
    Search::LimitsType limits;
    std::istringstream is(text);
    if (std::optional<std::string> reason = read_go_limits(is, limits)) {
        require(starts_with(*reason, "Invalid argument for '") && reason->back() == '\'');
        return;
    }
    for (const std::string& m : limits.searchmoves)
        for (char c : m)
            require(!(c >= 'A' && c <= 'Z'));
}

void fuzz_setoption(const std::string& text) {
    std::istringstream is(text);
    OptionsMap& map = options();
    map.setoption(is);
    for (const auto& [name, o] : map.options)
        if (o.type == "spin")
            require(o.int_value() >= o.min && o.int_value() <= o.max);
        else if (o.type == "check")
            require(o.current_value == "true" || o.current_value == "false");
}

}  // namespace
}  // namespace QV_NS

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QV_NS::init_board_tables();
    QV_NS::Eval::NNUE::init_threat_index_table();
    QV_NS::set_output_sink(&QV_NS::discard, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: QV_NS::fuzz_fen(text); break;
    case 1: QV_NS::fuzz_move_words(text); break;
    case 2: QV_NS::fuzz_go(text); break;
    case 3: QV_NS::fuzz_setoption(text); break;
    default: QV_NS::fuzz_position_command(text); break;
    }
    return 0;
}
