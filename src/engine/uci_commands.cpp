// "position", "go", the perft root and the fatal command error.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "board/move_text.h"
#include "board/movegen.h"
#include "engine/command_readers.h"
#include "engine/uci_engine.h"
#include "engine/uci_output.h"

namespace QV_NS {

namespace {

// How long a fatal command error waits for a stopped search's "bestmove":
// ample for a search to notice "stop", short enough that an exit never hangs.
constexpr std::chrono::milliseconds STOPPED_SEARCH_BESTMOVE_WAIT{1000};

// The legal moves in the order the perft lines show them: generated, then
// every illegal move replaced by the list's last one.
Move* legal_root_moves(const Position& pos, Move* list) {
    Move* end = pos.checkers() ? generate_evasions(pos, list) : generate_pseudo_legal(pos, list);
    for (Move* m = list; m < end;)
        if (!pos.legal(*m))
            *m = *--end;
        else
            ++m;
    return end;
}

}  // namespace

void UCIEngine::position_command(std::istream& is, FenSource source) {
    if (std::optional<std::string> reason = read_position(is, engine.pos, engine.states, source))
        fatal_command_error(*reason);
}

Search::LimitsType UCIEngine::parse_go_limits(std::istream& is) {
    Search::LimitsType limits;
    limits.start_time = now_ms();
    if (std::optional<std::string> reason = read_go_limits(is, limits))
        fatal_command_error(*reason);
    return limits;
}

uint64_t UCIEngine::perft(const Search::LimitsType& limits) {
    const std::string fen = engine.pos.fen();
    engine.verify_network_or_exit();

    // Private: the engine's root position is not touched. Set from the
    // engine's own text, which keeps counters past the FEN's ranges.
    auto pos = std::make_unique<Position>();
    StateInfo root_state{};
    if (std::optional<PositionSetError> error = pos->set(fen, &root_state, FenSource::ENGINE))
        fatal_command_error(error->what());

    Move moves[MAX_MOVES];
    Move* const end = legal_root_moves(*pos, moves);
    const int depth = std::min(limits.perft, MAX_PERFT_DEPTH);
    uint64_t total = 0;
    for (const Move* m = moves; m < end; ++m) {
        uint64_t count = 1;
        if (depth > 1) {
            StateInfo st;
            BoardDelta delta;
            delta.threats.count = 0;
            pos->do_move(*m, st, pos->gives_check(*m), delta, nullptr, nullptr);
            if (depth == 2) {
                Move replies[MAX_MOVES];
                count = uint64_t(legal_root_moves(*pos, replies) - replies);
            } else
                count = perft_count_below_root(*pos, depth - 1);
            pos->undo_move(*m);
        }
        total += count;
        write_reply(format_move(*m) + ": " + std::to_string(count));
    }
    write_reply("\nNodes searched: " + std::to_string(total) + "\n");
    return total;
}

void UCIEngine::fatal_command_error(std::string_view reason) {
    // A search already told to stop ("stop" and this command in one write)
    // owes the GUI its "bestmove": let it print that before the lock is
    // taken. A search still running on its own is cut off.
    if (engine.threads.size() && engine.threads.stop.load())
        engine.threads.main_thread()->wait_until_idle_for(STOPPED_SEARCH_BESTMOVE_WAIT);
    // The lock is kept until the process ends, so no search line follows.
    output_mutex().lock();
    write_output_locked("info string CRITICAL ERROR: Command `" + current_command + "` failed. Reason: "
                            + std::string(reason) + "\n\n",
                        true);
    exit_process_now(1);
}

}  // namespace QV_NS
