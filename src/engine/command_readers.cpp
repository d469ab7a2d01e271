/*
 * Parses command words from a stream into search limits or a position, and builds two texts that
 * describe a position. Both parsers stop at the first bad word and return a reason, keeping
 * whatever was already stored. read_position first settles the FEN text, then collects the move
 * words, then plays them one by one on the position it has just set. Each move gets its own
 * StateInfo in the list handed back through `states`, so that list must live as long as the
 * position uses it.
 */
#include "engine/command_readers.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "board/move_text.h"

namespace QV_NS {

namespace {

template <typename T>
void read_value(std::istream& is, T& field) {
    is >> field;
}

// Unsigned extraction would wrap "-1" to 2^64 - 1, a limit that never ends
// the search; a negative count sets no limit, as 0 does.
void read_node_count(std::istream& is, uint64_t& field) {
    // With nothing left to read, peek yields end-of-file rather than '-', so the extraction below
    // fails and the caller reports the missing value.
    if ((is >> std::ws).peek() != '-') {
        is >> field;
        return;
    }
    // "-5" parses here and stores 0. "-x" leaves the stream failed, which the caller turns into an
    // error.
    int64_t negative;
    if (is >> negative)
        field = 0;
}

}  // namespace

std::optional<std::string> read_go_limits(std::istream& is, Search::LimitsType& limits) {
    std::string token;
    // Unknown words match no branch and are skipped without an error.
    while (is >> token) {
        if (token == "wtime") {
            read_value(is, limits.time[WHITE]);
            limits.has_time[WHITE] = true;  // 0 is a clock too
        } else if (token == "btime") {
            read_value(is, limits.time[BLACK]);
            limits.has_time[BLACK] = true;
        } else if (token == "winc")
            read_value(is, limits.inc[WHITE]);
        else if (token == "binc")
            read_value(is, limits.inc[BLACK]);
        else if (token == "movetime")
            read_value(is, limits.movetime);
        else if (token == "movestogo")
            read_value(is, limits.movestogo);
        else if (token == "depth")
            read_value(is, limits.depth);
        else if (token == "mate")
            read_value(is, limits.mate);
        else if (token == "perft")
            read_value(is, limits.perft);
        else if (token == "nodes")
            read_node_count(is, limits.nodes);
        else if (token == "infinite")
            limits.infinite = 1;
        else if (token == "ponder")
            limits.ponder_mode = true;
        else if (token == "searchmoves") {
            std::string move;
            // Takes all remaining words, so this keyword has to come last: in "searchmoves h2e2
            // depth 5" the words "depth" and "5" are stored as moves too.
            while (is >> move) {
                for (char& c : move)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                limits.searchmoves.push_back(move);
            }
            // The inner loop ends by failing the stream, so falling through to the check below
            // would report a good list as an error.
            break;
        }
        // One check serves every keyword that reads a value: "depth x" returns "Invalid argument
        // for 'depth'".
        if (is.fail())
            return "Invalid argument for '" + token + "'";
    }
    return std::nullopt;
}

std::optional<std::string> read_position(std::istream& is, Position& pos,
                                         std::unique_ptr<std::deque<StateInfo>>& states, FenSource source) {
    std::string token, fen;
    is >> token;
    if (token == "startpos") {
        fen = START_FEN;
        is >> token;  // normally "moves"; dropped whatever it is
    } else if (token == "fen") {
        // Consumes "moves" itself, so what remains in the stream is the move list. Without that
        // word the FEN runs to the end of input and the list stays empty.
        while (is >> token && token != "moves")
            fen += token + " ";
    } else
        return std::nullopt;

    std::vector<std::string> moves;
    while (is >> token)
        moves.push_back(token);

    // A deque: appending never moves the records, each points to the last.
    states = std::make_unique<std::deque<StateInfo>>(1);
    if (std::optional<PositionSetError> error = pos.set(fen, &states->back(), source))
        return std::string(error->what());

    for (const std::string& word : moves) {
        // Each word is parsed against the position left by the moves before it, so order matters
        // and a failure leaves the earlier moves played.
        const Move m = parse_move(pos, word);
        if (m == NO_MOVE)
            return "Illegal move: " + word;
        states->emplace_back();
        // Asked before do_move, while the position is still the one the move starts from.
        const bool check = pos.gives_check(m);
        pos.scratch_delta.threats.count = 0;
        pos.do_move(m, states->back(), check, pos.scratch_delta, nullptr, nullptr);
    }
    return std::nullopt;
}

std::string flipped_fen(const std::string& fen) {
    std::istringstream ss(fen);
    std::string flipped, token;
    for (int rank = 0; rank < RANK_NB; ++rank) {
        std::getline(ss, token, rank < RANK_NB - 1 ? '/' : ' ');
        // Inserting at the front reverses the ranks. The first one read gets the space that ends
        // the field, later ones a slash: "a/b/c " becomes "a ", "b/a ", "c/b/a ".
        flipped.insert(0, token + (flipped.empty() ? " " : "/"));
    }
    ss >> token;
    // Written in upper case because the swap below lowers it: "w" becomes "B", then "b".
    flipped += token == "w" ? "B " : "W ";
    ss >> token;
    flipped += token + " ";
    for (char& c : flipped)
        c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c)))
                                                        : char(std::tolower(static_cast<unsigned char>(c)));
    // Appended after the case swap, so this field and the counters stay as given. The getline
    // keeps the space before the counters.
    ss >> token;
    flipped += token;
    std::getline(ss, token);
    flipped += token;
    return flipped;
}

std::string board_dump(const Position& pos) {
    const std::string separator = "\n +---+---+---+---+---+---+---+---+---+\n";
    std::string text = separator;
    for (int rank = RANK_NB - 1; rank >= 0; --rank) {
        for (int file = 0; file < FILE_NB; ++file) {
            text += " | ";
            text += PIECE_CHARS[pos.piece_on(make_square(file, rank))];
        }
        text += " | " + std::to_string(rank) + separator;
    }
    text += "   a   b   c   d   e   f   g   h   i\n";
    text += "\nFen: " + pos.fen();
    // Sixteen hex digits and the terminating zero.
    char key[17];
    std::snprintf(key, sizeof key, "%016llX", static_cast<unsigned long long>(pos.adjusted_key()));
    text += "\nKey: ";
    text += key;
    text += "\nCheckers: ";
    for (Bitboard b = pos.checkers(); b;)
        text += format_square(pop_lsb(b)) + " ";
    return text;
}

}  // namespace QV_NS
