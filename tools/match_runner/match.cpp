/*
 * Plays games and probe searches in one thread, with the board code as referee over two engine
 * processes. run() starts both engines, takes each game through setup, probes, opening and the
 * move loop, and at the end checks how they quit. Engine output mostly passes through
 * await_line(), which checks pv lines, watches the other player and turns stray bestmoves or a
 * closed pipe into defects. defect() sets `aborted`, which callers test after a failed wait to
 * tell a defect already reported from a plain timeout. An aborted game costs both engines a
 * restart.
 */
#include "match.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <sstream>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "engine_pipe.h"

namespace QV_NS::Match {

namespace {

constexpr const char START_FEN[] = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";
// Start-up, "Threads" and "Hash" changes: the network is loaded and the
// table allocated and cleared, which takes a while on a loaded machine.
constexpr int64_t STARTUP_MS = 60000;
// A "stop" answered later than this is listed (not a defect by itself).
constexpr int64_t SLOW_STOP_MS = 30;
// Picked by game number with --hash-change. The order makes the table shrink and grow in turn: 16
// to 1, 1 to 64, 64 to 3, and from 8 back to 16 when the list wraps.
constexpr int HASH_SIZES[] = {16, 1, 64, 3, 128, 8};
// Indexed by game plus player, so the two engines get different counts in the same game: 1 and 3
// in the first, 3 and 2 in the second.
constexpr int THREAD_COUNTS[] = {1, 3, 2, 4};

// Start positions of --endgames: few pieces, quick mates, bare-material
// draws, roots with a handful of moves, long checking and chasing sequences.
constexpr const char* ENDGAMES[] = {
    "5k3/9/9/9/9/9/9/4r4/9/3K5 w - - 0 1",
    "3ak4/4a4/9/9/9/4C4/9/9/4c4/4K4 b - - 0 1",
    "2rak4/4a4/4b4/p3c4/9/2R6/P8/4C4/4A4/3AK4 w - - 0 30",
    "3k5/4a4/4b4/9/2p6/9/9/4B4/4A4/3AK4 w - - 0 40",
    "3k5/4a4/3a5/9/9/9/9/9/4R4/4K4 w - - 0 1",
    "4k4/9/4P4/9/9/9/9/9/9/3K5 w - - 0 1",
    "3akab2/9/4b4/9/2n6/9/9/4B4/4A4/2BAK1N2 w - - 0 1",
    "4ka3/4a4/9/9/9/9/9/9/4p4/3K1R3 b - - 0 1",
    "3k5/9/9/9/9/9/9/9/4A4/3AK1C2 w - - 0 1",
    "2b1ka3/4a4/9/4N4/9/9/9/9/9/3K5 w - - 0 1",
};

// The cast drops fractions, so 30.9 ms counts as 30.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Clock::time_point after_ms(int64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

// Games are counted from 0 inside and from 1 in reports: where(0, 12) gives "game 1 ply 12". A
// negative ply is the mark run() sets for the quit phase.
std::string where(int game, int ply) {
    return ply < 0 ? std::string("at quit") : "game " + std::to_string(game + 1) + " ply " + std::to_string(ply);
}

namespace {

// A backward search from position 0 can match only at the very start, so long lines are not
// scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The game as the runner sees it: the board code's own position and rules.
class Board {
public:
    // From the start position, or from `fen` when it is not empty.
    explicit Board(std::string fen = "", const std::vector<std::string>& moves = {})
        : fen(std::move(fen)), pos(std::make_unique<Position>()) {
        // The root position needs a state of its own, so `states` holds one entry more than
        // `moves`.
        states.emplace_back();
        if (pos->set(this->fen.empty() ? START_FEN : this->fen, &states.back())) {
            std::fprintf(stderr, "bad start position: %s\n", this->fen.c_str());
            std::exit(2);
        }
        for (const std::string& text : moves)
            play(parse_move(*pos, text));
    }
    // Gives NO_MOVE for text that is no move here. play() does not test for that, so text from an
    // engine must pass this check before it is played.
    Move find(const std::string& text) const { return parse_move(*pos, text); }
    void play(Move m) {
        states.emplace_back();
        pos->do_move(m, states.back());
        moves.push_back(format_move(m));
    }
    void undo() {
        // The move is read from the newest state before that state is popped. At least one move
        // must have been played, or the root's state would be used.
        pos->undo_move(parse_move_back());
        states.pop_back();
        moves.pop_back();
    }
    std::vector<Move> legal_moves() const {
        Move list[MAX_MOVES];
        // generate_legal() returns the end of what it wrote, so the two pointers form the range;
        // with no legal move the vector is empty.
        return std::vector<Move>(list, generate_legal(*pos, list));
    }
    Color side() const { return pos->side_to_move; }
    // Ended by the rules: true with the score for the side to move.
    bool adjudicate(Value& result) { return pos->adjudicate(result, 0); }
    // Lists the whole line from the root, so the engine needs nothing from earlier commands to set
    // up the position.
    std::string position_command() const {
        std::string text = fen.empty() ? "position startpos" : "position fen " + fen;
        if (!moves.empty()) {
            text += " moves";
            for (const std::string& m : moves)
                text += " " + m;
        }
        return text;
    }

    std::string fen;
    // On the heap, so its address stays the same when a Board is returned by value. It also makes
    // a Board impossible to copy: a second one is built by replaying `fen` and `moves`, which must
    // therefore stay in step with `pos`.
    std::unique_ptr<Position> pos;
    // The position is handed references to these entries. A deque leaves existing elements in
    // place when it grows or shrinks at the end, where a vector could move them.
    std::deque<StateInfo> states;
    std::vector<std::string> moves;

private:
    Move parse_move_back() const { return states.back().move; }
};

// One engine and the position its output has to be checked against. `pondering` holds from "go
// ponder" until "ponderhit" or "stop"; the ponder fields keep their values after that, because the
// last bestmove of a stopped search is still judged by them.
struct Player {
    int index = 0;
    std::unique_ptr<EnginePipe> pipe;
    bool pondering = false;
    std::string ponder_move;
    std::string ponder_fen;                // the pondered position: start and moves
    std::vector<std::string> ponder_line;
    bool ponder_without_moves = false;     // the pondered position has no legal move
    bool early_none = false;               // its immediate "bestmove (none)" came
    std::unique_ptr<Board> searched;       // the position last sent
    std::unique_ptr<Board> stale;          // a stopped ponder search whose bestmove is still due
};

// Holds the state of one match. `game` and `ply` label defects from wherever they are raised.
// `aborted` must be cleared before new work starts, since a leftover value would make await_line()
// give up at the next line it reads.
class Runner {
public:
    explicit Runner(const Settings& s) : set(s), rng(s.seed) {}

    Summary run() {
        for (int i = 0; i < 2; ++i)
            players[i].index = i;
        if (!start(players[0]) || !start(players[1]))
            return sum;
        for (game = 0; game < set.games; ++game) {
            aborted = false;
            play_game();
            // This runs after the last game too, so the quit checks below find fresh processes
            // even when that game broke off.
            if (aborted && !restart())
                return sum;
        }
        ply = -1;
        for (Player& p : players) {
            // Cleared for each player, so a defect of the first does not cut short the waits for
            // the second.
            aborted = false;
            quit(p, set.quit_while_searching && p.index == 0);
        }
        return sum;
    }

private:
    std::string label(const Player& p) const { return p.pipe ? p.pipe->label() : "?"; }

    // Prints the report at once, together with the transcript and error output of the current
    // process. It must therefore be called before that process is replaced, because a new
    // EnginePipe starts with an empty transcript.
    void defect(Player& p, const std::string& kind, const std::string& detail) {
        sum.defects.push_back(Defect{game, ply, label(p), kind, detail});
        std::printf("DEFECT %s %s: %s: %s\n", where(game, ply).c_str(), label(p).c_str(), kind.c_str(),
                    detail.c_str());
        if (p.pipe) {
            std::printf("  last protocol lines:\n%s", p.pipe->transcript().c_str());
            const std::string err = p.pipe->error_tail();
            if (!err.empty())
                std::printf("  standard error:\n%s\n", err.c_str());
        }
        std::fflush(stdout);
        aborted = true;
    }

    void crashed(Player& p) {
        // Output has ended, but the process may still be on its way out; up to two seconds are
        // allowed so that its real exit status can be reported.
        const ExitStatus st = p.pipe->finish(after_ms(2000));
        defect(p, "crash", st.exited ? "output ended, exit status " + std::to_string(st.code)
                                     : "output ended, killed by signal " + std::to_string(st.code));
    }

    bool start(Player& p) {
        const std::string name = "engine" + std::to_string(p.index + 1);
        p.pipe = std::make_unique<EnginePipe>(name, set.program[p.index]);
        p.pondering = false;
        if (!p.pipe->start()) {
            defect(p, "start", "cannot start " + set.program[p.index]);
            return false;
        }
        p.pipe->send("uci");
        if (!await_line(p, "uciok", after_ms(STARTUP_MS), nullptr, "bestmove without go"))
            return false;
        // These options bring no reply of their own. The "isready" at the end shows that they have
        // been dealt with, which is why it gets the long start-up limit.
        p.pipe->send("setoption name Threads value " + std::to_string(set.threads[p.index]));
        p.pipe->send("setoption name Hash value " + std::to_string(set.hash_mb));
        p.pipe->send(std::string("setoption name Ponder value ") + (set.ponder ? "true" : "false"));
        for (const std::string& o : set.extra_options) {
            // Split at the first '=', so the value may contain more of them: "Name=a=b" sends the
            // value "a=b". Without '=' the name goes out alone, which is the form for a button
            // option.
            const size_t eq = o.find('=');
            p.pipe->send("setoption name " + o.substr(0, eq) + (eq == std::string::npos ? "" : " value " + o.substr(eq + 1)));
        }
        if (set.multipv != 1)
            p.pipe->send("setoption name MultiPV value " + std::to_string(set.multipv));
        return sync(p, STARTUP_MS, nullptr);
    }

    bool restart() {
        for (Player& p : players) {
            p.pipe->kill_now();
            // start() waits for replies, so the flag of the broken game has to go first.
            aborted = false;
            if (!start(p))
                return false;
        }
        return true;
    }

    void send_position(Player& p, const Board& board) {
        p.pipe->send(board.position_command());
        // A separate board, because check_info() plays pv moves on it and takes them back while
        // the caller's board goes on with the game.
        p.searched = std::make_unique<Board>(board.fen, board.moves);
    }

    // The moves of an "info ... pv" line must be a legal sequence from the
    // position searched.
    void check_info(Player& p, const std::string& line) {
        if (!starts_with(line, "info ") || !(p.stale ? p.stale : p.searched))
            return;
        // The spaces on both sides keep "multipv" from matching.
        const size_t at = line.find(" pv ");
        if (at == std::string::npos)
            return;
        std::istringstream is(line.substr(at + 4));
        // A stopped search that still owes its bestmove may also send more info lines, and those
        // belong to the old position, not to the one sent after it.
        Board& b = p.stale ? *p.stale : *p.searched;
        int played = 0;
        for (std::string word; is >> word; ++played) {
            const Move m = b.find(word);
            if (m == NO_MOVE) {
                // Taken before the undo, so the report shows the position in which the word
                // failed. `played` counts just the moves made: if the third word is illegal it is
                // 2, and two moves are taken back.
                const std::string where = b.position_command();
                for (; played > 0; --played)
                    b.undo();
                defect(p, "illegal pv move", word + " in " + line + " from " + where);
                return;
            }
            b.play(m);
        }
        // The board must be back at the searched position, since the next info line starts from
        // there.
        for (; played > 0; --played)
            b.undo();
    }

    // A line of an engine other than the one awaited: only a pondering
    // engine may talk, and it must not announce a move before "ponderhit" or
    // "stop" (except "(none)" at once when the pondered position has no move).
    void other_line(Player& o, const std::string& line) {
        check_info(o, line);
        if (!starts_with(line, "bestmove"))
            return;
        // Accepted once per ponder search; a second "(none)" falls through to the defect.
        if (o.pondering && o.ponder_without_moves && !o.early_none && line == "bestmove (none)") {
            o.early_none = true;
            return;
        }
        defect(o, o.pondering ? "bestmove while pondering" : "bestmove without go", line);
    }

    // Reads p's lines until one starting with `wanted`; a "bestmove" that is
    // not wanted is a defect of kind `stray`. An empty `wanted` reads until
    // the deadline and succeeds there. The other player's lines are checked
    // meanwhile.
    std::optional<std::string> await_line(Player& p, const std::string& wanted, Clock::time_point deadline,
                                          Player* other, const char* stray) {
        // The order within a round matters. Lines are read before end of output is tested, so the
        // last words of an engine that exits are still seen, and the deadline is tested after
        // both, so a line that has arrived is not lost because the runner woke up late.
        for (;;) {
            while (std::optional<std::string> line = p.pipe->poll_line()) {
                check_info(p, *line);
                if (aborted)
                    return std::nullopt;
                // Tested before the stray check, so a caller waiting for "bestmove" can never
                // trigger that one and passes an empty `stray`.
                if (!wanted.empty() && starts_with(*line, wanted.c_str()))
                    return line;
                if (starts_with(*line, "bestmove")) {
                    defect(p, stray, *line);
                    return std::nullopt;
                }
            }
            if (p.pipe->at_eof()) {
                crashed(p);
                return std::nullopt;
            }
            if (other) {
                while (std::optional<std::string> line = other->pipe->poll_line())
                    other_line(*other, *line);
                if (other->pipe->at_eof())
                    crashed(*other);
                if (aborted)
                    return std::nullopt;
            }
            // With an empty `wanted` the result holds an empty string, which still tests true: the
            // quiet period was kept.
            if (Clock::now() >= deadline)
                return wanted.empty() ? std::optional<std::string>("") : std::nullopt;
            std::vector<EnginePipe*> pipes{p.pipe.get()};
            if (other)
                pipes.push_back(other->pipe.get());
            // The result is not needed, because the next round polls both players anyway.
            wait_for_any(pipes, deadline);
        }
    }

    // "isready" answered by "readyok" with no "bestmove" before it: a second
    // bestmove for one go shows up here.
    bool sync(Player& p, int64_t limit_ms, Player* other) {
        const auto t0 = Clock::now();
        p.pipe->send("isready");
        const std::optional<std::string> line = await_line(p, "readyok", after_ms(limit_ms), other,
                                                           "bestmove without go");
        if (!line) {
            // When `aborted` is set, await_line() has already reported the cause; a plain timeout
            // is still to be recorded here.
            if (!aborted)
                defect(p, "hang", "no readyok within " + std::to_string(limit_ms) + " ms");
            return false;
        }
        sum.slowest_ready_ms = std::max(sum.slowest_ready_ms, ms_since(t0));
        return true;
    }

    // Checks "bestmove X [ponder Y]" against the board; X is returned.
    bool check_bestmove(Player& p, const std::string& line, const Board& board, Move& best, std::string& ponder) {
        std::istringstream is(line);
        std::string word, move_text, extra;
        is >> word >> move_text;
        ponder.clear();
        if (is >> extra) {
            // After the move comes either nothing or exactly "ponder Y". A lone "ponder" fails at
            // the second test, and a word after Y at the third.
            if (extra != "ponder" || !(is >> ponder) || (is >> extra)) {
                defect(p, "malformed bestmove", line);
                return false;
            }
        }
        best = board.find(move_text);
        if (best == NO_MOVE) {
            defect(p, "illegal move", line + " in " + board.position_command());
            return false;
        }
        if (!ponder.empty()) {
            // The ponder move is the expected reply, so it has to be legal after `best`. It is
            // tried on a scratch board because the game has not advanced yet.
            Board after(board.fen, board.moves);
            after.play(best);
            if (after.find(ponder) == NO_MOVE) {
                defect(p, "illegal ponder move", line + " in " + board.position_command());
                return false;
            }
        }
        return true;
    }

    std::string go_clock(const int64_t clock[2]) const {
        // A clock that has run down to 0 is sent as 1, so the engine is never told zero. The
        // deadline in play_game() still uses the real value.
        const std::string inc = std::to_string(set.inc_ms);
        return "wtime " + std::to_string(std::max<int64_t>(clock[WHITE], 1)) + " btime "
               + std::to_string(std::max<int64_t>(clock[BLACK], 1)) + " winc " + inc + " binc " + inc;
    }

    void start_ponder(Player& p, Board& board, const std::string& ponder, const int64_t clock[2]) {
        // Expects the board with the engine's own move already played and a ponder move that
        // check_bestmove() has accepted. The reply is played on the game's board for a moment and
        // taken back below, once the position has been sent.
        board.play(board.find(ponder));
        p.ponder_without_moves = board.legal_moves().empty();
        p.ponder_fen = board.fen;
        // Copied, because the game's board will have moved on by the time stop_ponder() rebuilds
        // this position.
        p.ponder_line = board.moves;
        send_position(p, board);
        board.undo();
        p.pipe->send("go ponder " + go_clock(clock));
        p.pondering = true;
        p.early_none = false;
        p.ponder_move = ponder;
    }

    void note_stop(const Player& p, int64_t ms, const char* what) {
        sum.slowest_stop_ms = std::max(sum.slowest_stop_ms, ms);
        if (ms >= SLOW_STOP_MS)
            std::printf("slow stop: game %d ply %d %s: bestmove %" PRId64 " ms after stop (%s)\n", game + 1, ply,
                        label(p).c_str(), ms, what);
    }

    // Ends a ponder search that was not hit: exactly one legal bestmove
    // follows "stop" (none when "(none)" has come already).
    bool stop_ponder(Player& p, Player* other) {
        p.pondering = false;
        const auto t0 = Clock::now();
        p.pipe->send("stop");
        // After an early "(none)" the search has had its one bestmove; waiting for another would
        // run into the hang limit. The sync below then shows that "stop" brought no second one.
        if (!p.early_none) {
            const std::optional<std::string> line = await_line(p, "bestmove", after_ms(set.hang_ms), other, "");
            if (!line) {
                if (!aborted)
                    defect(p, "hang", "no bestmove within " + std::to_string(set.hang_ms) + " ms of stop");
                return false;
            }
            note_stop(p, ms_since(t0), "ponder miss");
            const Board pondered(p.ponder_fen, p.ponder_line);
            // "(none)" is right only when the pondered position has no legal move; any other reply
            // is checked like a normal move.
            if (!(p.ponder_without_moves && *line == "bestmove (none)")) {
                Move best;
                std::string ponder;
                if (!check_bestmove(p, *line, pondered, best, ponder))
                    return false;
            }
        }
        return sync(p, set.hang_ms, other);
    }

    // `winner` is a player index, not a colour, and -1 means a draw. `how` becomes a row in the
    // table of endings.
    void result(int winner, const std::string& how) {
        ++sum.games;
        if (winner < 0)
            ++sum.draws;
        else
            ++sum.wins[winner];
        ++sum.endings[how];
        if (set.verbose)
            std::printf("game %d: %s (%s), %d plies\n", game + 1,
                        winner < 0 ? "draw" : (players[winner].pipe->label() + " wins").c_str(), how.c_str(), ply);
    }

    Board opening() {
        // Both games of a pair start from the same moves, colours swapped.
        std::mt19937_64 gen(set.seed * 7919 + uint64_t(game / 2));
        // The ten endgames are used in turn, one per pair: games 0 and 1 take the first, and games
        // 20 and 21 take it again.
        Board board(set.endgames ? ENDGAMES[(game / 2) % (sizeof ENDGAMES / sizeof ENDGAMES[0])] : "");
        for (int i = 0; i < set.random_plies; ++i) {
            const std::vector<Move> moves = board.legal_moves();
            if (moves.empty())
                break;
            board.play(moves[gen() % moves.size()]);
            Value v;
            // A random move that ends the game is taken back and the opening stops there, one ply
            // short, so that the engines still have something to play.
            if (board.legal_moves().empty() || board.adjudicate(v)) {
                board.undo();
                break;
            }
        }
        return board;
    }

    void play_game() {
        // Indexed by colour. The players swap places every game, which together with the shared
        // opening lets each engine play both sides of it.
        Player* by_colour[COLOR_NB] = {&players[game % 2], &players[1 - game % 2]};
        ply = 0;
        int hash = set.hash_mb;
        if (set.hash_change)
            hash = HASH_SIZES[game % (sizeof HASH_SIZES / sizeof HASH_SIZES[0])];
        for (Player& p : players) {
            // Sent before "ucinewgame" and the sync, so the resizing is over before a clock runs.
            if (set.hash_change)
                p.pipe->send("setoption name Hash value " + std::to_string(hash));
            if (set.threads_change)
                p.pipe->send("setoption name Threads value "
                             + std::to_string(THREAD_COUNTS[(game + p.index) % (sizeof THREAD_COUNTS / sizeof(int))]));
            p.pipe->send("ucinewgame");
            if (!sync(p, STARTUP_MS, nullptr))
                return;
        }
        for (Player& p : players)
            for (int k = 0; k < set.analysis; ++k)
                if (!probe(p))
                    return;

        Board board = opening();
        int64_t clock[COLOR_NB] = {set.base_ms, set.base_ms};
        for (;;) {
            // Counts the random opening moves too, so they use up part of the ply limit.
            ply = int(board.moves.size());
            const Color us = board.side();
            Player& p = *by_colour[us];
            Player& o = *by_colour[~us];
            Value verdict;
            // Having no legal move loses for the side to move, whether in check or not, so this is
            // settled before the other rules are asked.
            if (board.legal_moves().empty()) {
                result(o.index, "no legal move");
                break;
            }
            if (board.adjudicate(verdict)) {
                // The verdict is from the side to move's view: positive means that `p` has won.
                result(verdict > 0 ? p.index : verdict < 0 ? o.index : -1, verdict == 0 ? "rules draw" : "rules win");
                break;
            }
            if (ply >= set.max_plies) {
                result(-1, "ply limit");
                break;
            }

            bool hit = false;
            if (p.pondering) {
                // A pondering player has already moved, so the last move on the board is the
                // opponent's actual reply.
                if (board.moves.back() == p.ponder_move) {
                    hit = true;
                    p.pondering = false;
                    ++sum.ponderhits;
                } else {
                    ++sum.ponder_misses;
                    if (set.pipelined) {
                        // "stop" and the new search at once, as some GUIs
                        // do: the stopped search's bestmove comes first.
                        p.pondering = false;
                        p.pipe->send("stop");
                        // Must happen before send_position() below replaces `searched`. After an
                        // early "(none)" no bestmove is outstanding, so `stale` stays empty and
                        // the next bestmove belongs to the new search.
                        if (!p.early_none)
                            p.stale = std::move(p.searched);
                    } else if (!stop_ponder(p, &o))
                        return;
                }
            }
            if (hit)
                p.pipe->send("ponderhit");
            else {
                send_position(p, board);
                p.pipe->send("go " + go_clock(clock));
            }
            // The clock starts once the command is written; on a ponder hit the time spent
            // pondering is therefore free. The tolerance is part of the deadline, so a slightly
            // late reply is still received and can be listed as late.
            const auto t0 = Clock::now();
            const auto deadline = t0 + std::chrono::milliseconds(clock[us] + set.tolerance_ms);
            std::optional<std::string> line = await_line(p, "bestmove", deadline, &o, "");
            if (line && p.stale) {
                // The first bestmove answers the stopped search. `stale` is emptied here so that
                // later info lines are checked against the new position. The second wait keeps the
                // same deadline, so the time taken to stop counts against the clock.
                const std::unique_ptr<Board> pondered = std::move(p.stale);
                Move stale_best;
                std::string stale_ponder;
                if (!(p.ponder_without_moves && *line == "bestmove (none)")
                    && !check_bestmove(p, *line, *pondered, stale_best, stale_ponder))
                    return;
                line = await_line(p, "bestmove", deadline, &o, "");
            }
            if (aborted)
                return;
            const int64_t elapsed = ms_since(t0);
            if (!line) {
                // Out of time; a reply that still comes tells a late engine from a hung one.
                const auto late = await_line(p, "bestmove", after_ms(set.hang_ms), &o, "");
                if (!aborted)
                    defect(p, late ? "time loss" : "hang",
                           "clock " + std::to_string(clock[us]) + " ms"
                               + (late ? ", bestmove after " + std::to_string(ms_since(t0)) + " ms"
                                       : ", no bestmove within " + std::to_string(ms_since(t0)) + " ms"));
                return;
            }
            // Negative while time is left. With 40 ms on the clock and a tolerance of 100, a reply
            // after 90 ms is 50 over and listed as late, while one after 150 ms is 110 over and
            // loses on time.
            const int64_t overrun = elapsed - clock[us];
            sum.worst_overrun_ms = std::max(sum.worst_overrun_ms, overrun);
            // Still needed after the timed wait, because await_line() reads pending lines before
            // it looks at the deadline and can return one that came just after it.
            if (overrun > set.tolerance_ms) {
                defect(p, "time loss", "clock " + std::to_string(clock[us]) + " ms, bestmove after "
                                           + std::to_string(elapsed) + " ms");
                return;
            }
            if (overrun > 0) {
                ++sum.late_moves;
                std::printf("late: game %d ply %d %s: clock %" PRId64 " ms, bestmove after %" PRId64 " ms (%s)\n",
                            game + 1, ply, label(p).c_str(), clock[us], elapsed, hit ? "ponderhit" : "go");
            }
            // The lowest time is taken before the increment: 5000 ms less 1200 records 3800, and
            // an increment of 50 then makes the clock 3850.
            clock[us] = std::max<int64_t>(clock[us] - elapsed, 0);
            sum.lowest_clock_ms = std::min(sum.lowest_clock_ms, clock[us]);
            clock[us] += set.inc_ms;

            Move best;
            std::string ponder;
            // The sync would catch a second bestmove for this move. It is left out when
            // pipelining, where a stopped search and a new one are meant to overlap.
            if (!check_bestmove(p, *line, board, best, ponder) || (!set.pipelined && !sync(p, set.hang_ms, &o)))
                return;
            board.play(best);
            ++sum.moves;
            if (set.ponder && !ponder.empty() && !board.legal_moves().empty())
                start_ponder(p, board, ponder, clock);
        }
        // The game can end while one or both players still ponder. Those searches must be stopped
        // and their bestmoves read, or they would turn up as stray ones in the next game.
        for (Player& p : players)
            if (p.pondering && !stop_ponder(p, nullptr))
                return;
    }

    // A position a few random moves from the start that still has moves.
    Board probe_position() {
        Board board;
        const int plies = int(rng() % 12);
        for (int i = 0; i < plies; ++i) {
            const std::vector<Move> moves = board.legal_moves();
            board.play(moves[rng() % moves.size()]);
            // Taking back a final move keeps the position playable; the draws here and for
            // "searchmoves" divide by the number of legal moves, which must not be zero.
            if (board.legal_moves().empty()) {
                board.undo();
                break;
            }
        }
        return board;
    }

    // One short search outside the games: infinite and ponder searches that
    // must wait for "stop" or "ponderhit", searches with their own limit, and
    // "stop" or "ponderhit" racing the search's start or its own end.
    enum ProbeKind {
        PROBE_INFINITE,         // go infinite, isready meanwhile, stop
        PROBE_PONDER_HIT,       // go ponder with a clock, isready meanwhile, ponderhit
        PROBE_PONDER_STOP,      // go ponder, isready meanwhile, stop
        PROBE_DEPTH,            // go depth d
        PROBE_MOVETIME,         // go movetime t
        PROBE_NODES,            // go nodes n
        PROBE_INFINITE_RACE,    // go infinite, stop at once
        PROBE_PONDER_HIT_RACE,  // go ponder, ponderhit at once
        PROBE_MOVETIME_RACE,    // go movetime t, stop at about t
        PROBE_SEARCHMOVES,      // go depth d searchmoves m1 m2
        PROBE_CLOCK_STOP,       // go with a clock, stopped early
        PROBE_MATE,             // go mate n movetime t
        // The number of kinds, used as the modulus when one is drawn, so a new kind goes above it.
        // Reports print the kind as a number, which shifts if one is inserted in the middle.
        PROBE_KINDS
    };

    // True when the time passes with no bestmove; false means that await_line() has already
    // reported a defect.
    bool quiet_for(Player& p, int64_t ms, const char* early) {
        return bool(await_line(p, "", after_ms(ms), nullptr, early));
    }

    bool probe(Player& p) {
        ++sum.probes;
        Board board = probe_position();
        send_position(p, board);
        const int kind = int(rng() % PROBE_KINDS);
        // Gives 10 to 259 ms of waiting, and below 200 to 3199 ms of clock. Both sides get the
        // same clock, so it does not matter who is to move.
        const int64_t wait_ms = 10 + int64_t(rng() % 250);
        const int64_t clock_ms = 200 + int64_t(rng() % 3000);
        const std::string clock = "wtime " + std::to_string(clock_ms) + " btime " + std::to_string(clock_ms)
                                  + " winc 10 binc 10";
        std::vector<std::string> allowed;  // searchmoves
        std::optional<std::string> early_line;
        // Kinds with a time limit of their own replace this. The comparison with `hang_ms` after
        // the wait then decides whether a missing reply is called a time loss or a hang.
        int64_t budget_ms = set.hang_ms;
        const char* early = kind == PROBE_INFINITE || kind == PROBE_INFINITE_RACE ? "bestmove before stop"
                                                                                  : "bestmove while pondering";
        switch (kind) {
        case PROBE_INFINITE:
        case PROBE_PONDER_HIT:
        case PROBE_PONDER_STOP: {
            p.pipe->send(kind == PROBE_INFINITE ? std::string("go infinite") : "go ponder " + clock);
            if (!quiet_for(p, wait_ms / 2, early))
                return false;
            // "isready" is answered at once while the search goes on.
            const auto ready0 = Clock::now();
            p.pipe->send("isready");
            if (!await_line(p, "readyok", after_ms(set.hang_ms), nullptr, early)) {
                if (!aborted)
                    defect(p, "hang", "no readyok during a search");
                return false;
            }
            sum.slowest_ready_ms = std::max(sum.slowest_ready_ms, ms_since(ready0));
            // The second half of the wait shows that answering "isready" did not end the search.
            if (!quiet_for(p, wait_ms / 2, early))
                return false;
            p.pipe->send(kind == PROBE_PONDER_HIT ? "ponderhit" : "stop");
            if (kind == PROBE_PONDER_HIT)
                budget_ms = clock_ms + set.tolerance_ms;
            break;
        }
        case PROBE_DEPTH:
            p.pipe->send("go depth " + std::to_string(1 + rng() % 7));
            break;
        case PROBE_MOVETIME:
        case PROBE_MOVETIME_RACE:
            budget_ms = wait_ms + set.tolerance_ms;
            p.pipe->send("go movetime " + std::to_string(wait_ms));
            // The wait ends within 2 ms of the engine's own limit: with a movetime of 100, "stop"
            // goes out after 98 to 102 ms, or sooner if the bestmove comes first.
            if (kind == PROBE_MOVETIME_RACE) {
                // Its own end may come first: then that bestmove is the one,
                // and the late "stop" must not bring a second.
                early_line = await_line(p, "bestmove", after_ms(wait_ms - 2 + int64_t(rng() % 5)), nullptr, "");
                if (aborted)
                    return false;
                p.pipe->send("stop");
            }
            break;
        case PROBE_NODES:
            p.pipe->send("go nodes " + std::to_string(500 + rng() % 50000));
            break;
        case PROBE_INFINITE_RACE:
            p.pipe->send("go infinite");
            p.pipe->send("stop");
            break;
        case PROBE_PONDER_HIT_RACE:
            p.pipe->send("go ponder " + clock);
            p.pipe->send("ponderhit");
            budget_ms = clock_ms + set.tolerance_ms;
            break;
        case PROBE_SEARCHMOVES: {
            const std::vector<Move> moves = board.legal_moves();
            std::string words;
            for (int i = 0; i < 2; ++i) {
                // Both draws may pick the same move, which then is the only one allowed.
                allowed.push_back(format_move(moves[rng() % moves.size()]));
                words += " " + allowed.back();
            }
            p.pipe->send("go depth " + std::to_string(1 + rng() % 6) + " searchmoves" + words);
            break;
        }
        case PROBE_CLOCK_STOP:
            p.pipe->send("go " + clock);
            budget_ms = std::min(wait_ms, clock_ms) + set.tolerance_ms;
            // The engine may move by itself before this wait ends. "stop" then reaches an idle
            // engine, and the sync at the end checks that it brings no second bestmove.
            early_line = await_line(p, "bestmove", after_ms(wait_ms), nullptr, "");
            if (aborted)
                return false;
            p.pipe->send("stop");
            break;
        case PROBE_MATE:
            budget_ms = wait_ms + set.tolerance_ms;
            // The position may hold no such mate, so the movetime is what bounds the search.
            p.pipe->send("go mate " + std::to_string(1 + rng() % 3) + " movetime " + std::to_string(wait_ms));
            break;
        }
        // Taken after the last command, so the budget runs from "stop" or "ponderhit" where one
        // was sent. A bestmove caught earlier skips the wait.
        const auto t0 = Clock::now();
        const std::optional<std::string> line =
            early_line ? early_line : await_line(p, "bestmove", t0 + std::chrono::milliseconds(budget_ms), nullptr, "");
        if (!line) {
            if (!aborted)
                defect(p, budget_ms < set.hang_ms ? "time loss" : "hang",
                       "no bestmove within " + std::to_string(budget_ms) + " ms (probe " + std::to_string(kind)
                           + ")");
            return false;
        }
        if (kind == PROBE_INFINITE || kind == PROBE_PONDER_STOP || kind == PROBE_INFINITE_RACE)
            note_stop(p, ms_since(t0), "probe");
        Move best;
        std::string ponder;
        if (!check_bestmove(p, *line, board, best, ponder))
            return false;
        // Empty for the other kinds. Moves are compared as text, in the form in which they were
        // sent.
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), format_move(best)) == allowed.end()) {
            defect(p, "move outside searchmoves", *line);
            return false;
        }
        // Catches a second bestmove and leaves the engine idle for the next probe or game.
        return sync(p, set.hang_ms, nullptr);
    }

    // "quit" (during an infinite search when asked): at most the one
    // bestmove of that search, then exit status 0.
    void quit(Player& p, bool searching) {
        if (!p.pipe->running())
            return;
        int expected = 0;
        if (searching) {
            send_position(p, Board());
            p.pipe->send("go infinite");
            // Gives the search 50 ms to get going, during which it must not announce a move.
            if (!await_line(p, "", after_ms(50), nullptr, "bestmove before stop"))
                return;
            expected = 1;
        }
        p.pipe->send("quit");
        const ExitStatus st = p.pipe->finish(after_ms(set.hang_ms));
        int bestmoves = 0;
        // Output read while waiting for the exit stays buffered, so the lines can still be counted
        // after the process has gone.
        while (std::optional<std::string> line = p.pipe->poll_line())
            bestmoves += starts_with(*line, "bestmove");
        if (bestmoves != expected)
            defect(p, "bestmove count at quit", std::to_string(bestmoves) + " bestmove lines, expected "
                                                    + std::to_string(expected));
        // A negative code marks a child that outlasted the deadline and was killed by finish();
        // otherwise a child that did not exit carries its signal number.
        if (!st.exited || st.code != 0)
            defect(p, "exit status", st.exited ? "exit status " + std::to_string(st.code)
                                               : st.code < 0 ? std::string("no exit after quit")
                                                             : "killed by signal " + std::to_string(st.code));
    }

    // A reference, so the settings must outlive the Runner.
    const Settings& set;
    Summary sum;
    // Used for probes only. opening() seeds its own generator, so the number of probes does not
    // change which openings are played.
    std::mt19937_64 rng;
    Player players[2];
    int game = 0;
    int ply = 0;
    bool aborted = false;
};

}  // namespace

Summary run_match(const Settings& settings) { return Runner(settings).run(); }

}  // namespace QV_NS::Match
