/*
 * Converts moves to text and back and counts the leaves of the legal move tree. Parsing never
 * decodes squares: it formats each legal move and compares, so text that names no legal move gives
 * NO_MOVE. Counting plays moves on the caller's position and undoes each one before trying the
 * next.
 */
#include "board/move_text.h"

#include "board/movegen.h"
#include "board/position.h"

namespace QV_NS {

std::string format_square(Square s) {
    return std::string{char('a' + file_of(s)), char('0' + rank_of(s))};
}

std::string format_move(Move m) {
    if (m == NO_MOVE)
        return "(none)";
    if (m == NULL_MOVE)
        return "0000";
    return format_square(move_from(m)) + format_square(move_to(m));
}

Move parse_move(const Position& pos, std::string_view text) {
    Move list[MAX_MOVES];
    Move* end = generate_legal(pos, list);
    for (Move* it = list; it != end; ++it)
        if (format_move(*it) == text)
            return *it;
    return NO_MOVE;
}

uint64_t perft_count_below_root(Position& pos, int depth) {
    Move list[MAX_MOVES];
    Move* end = generate_legal(pos, list);
    uint64_t nodes = 0;
    StateInfo st;
    for (Move* it = list; it != end; ++it) {
        pos.do_move(*it, st);
        // The last ply is counted from the list length, not played: depth 3 recurses once and then
        // adds up reply counts.
        if (depth == 2) {
            Move replies[MAX_MOVES];
            nodes += uint64_t(generate_legal(pos, replies) - replies);
        } else {
            nodes += perft_count_below_root(pos, depth - 1);
        }
        pos.undo_move(*it);
    }
    return nodes;
}

uint64_t perft_count(Position& pos, int depth) {
    if (depth == 1) {
        Move list[MAX_MOVES];
        return uint64_t(generate_legal(pos, list) - list);
    }
    return perft_count_below_root(pos, depth);
}

}  // namespace QV_NS
