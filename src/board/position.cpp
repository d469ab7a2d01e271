/*
 * Turns a FEN into a position, writes a position back as a FEN, and decides whether moves are
 * possible, legal or checking. Loading places the pieces, enforces the piece limits that
 * THREAT_DELTA_CAPACITY relies on, then has recompute_state derive the keys, checkers and check
 * information held in StateInfo. The move tests run before the move is made and use that
 * information to settle common cases with a few bitboard lookups. King moves, and whatever else
 * legal cannot settle that way, go to legal_uncached, which recomputes the attacks on the king.
 */
#include "board/position.h"

#include <climits>
#include <cstring>

#include "board/movegen.h"

namespace QV_NS {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The FEN text read like a character stream that fails at its end.
class FenReader {
public:
    explicit FenReader(std::string_view text) : text_(text) {}

    // Failure is sticky: once a read hits the end, every later one returns false and leaves c
    // unchanged.
    bool get(char& c) {
        if (failed_ || pos_ >= text_.size()) {
            failed_ = true;
            return false;
        }
        c = text_[pos_++];
        return true;
    }
    bool failed() const { return failed_; }

    // A decimal integer after optional whitespace, as formatted input reads
    // it: 0 when no digits follow, clamped to the int range on overflow; a
    // failure leaves every further read failed.
    int read_int() {
        if (failed_)
            return 0;
        while (pos_ < text_.size() && is_space(text_[pos_]))
            ++pos_;
        bool negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            negative = text_[pos_++] == '-';
        long long value = 0;
        bool digits = false, overflow = false;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            digits = true;
            value = value * 10 + (text_[pos_++] - '0');
            // The cap is one above INT_MAX so that -2147483648 still parses. Holding the value
            // there keeps value * 10 within long long while the remaining digits are consumed.
            if (value > 1LL + INT_MAX) {
                overflow = true;
                value = 1LL + INT_MAX;
            }
        }
        if (!digits) {
            failed_ = true;
            return 0;
        }
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN) {
            failed_ = true;
            return negative ? INT_MIN : INT_MAX;
        }
        return int(value);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
};

PositionSetError fen_error(const std::string& text) { return PositionSetError(text); }

constexpr const char* PIECE_NAMES[PIECE_TYPE_NB] = {"", "rook", "advisor", "cannon", "pawn", "knight", "bishop", "king"};

}  // namespace

// Clears both objects before anything is placed and links st first, because recompute_state writes
// through state. An error return leaves the position partly filled, so it must not be used until a
// later set succeeds.
std::optional<PositionSetError> Position::set(std::string_view fen_text, StateInfo* st, FenSource source) {
    std::memset(static_cast<void*>(this), 0, sizeof(Position));
    std::memset(static_cast<void*>(st), 0, sizeof(StateInfo));
    state = st;
    mirror_key[WHITE] = mirror_key[BLACK] = MIRROR_KEY_START;

    FenReader in(fen_text);
    char c = 0;
    int rank = 9, file = 0, placed = 0;
    while (true) {
        if (!in.get(c))
            return fen_error("Invalid FEN. Unexpected end of stream.");
        if (is_space(c))
            break;
        if (c >= '0' && c <= '9') {
            if (c == '0')
                return fen_error("Invalid FEN. Invalid number of squares to skip.");
            // Digits add up, so "45" fills a rank just as "9" does. A file of 9 means the rank is
            // full, which only '/' or the closing whitespace may follow.
            file += c - '0';
            if (file >= 10)
                return fen_error("Invalid FEN. Invalid file reached.");
        } else if (c == '/') {
            if (file != 9)
                return fen_error("Invalid FEN. Trying to end rank when not at the end of it.");
            if (rank == 0)
                return fen_error("Invalid FEN. Invalid rank reached.");
            --rank;
            file = 0;
        } else if (file >= 9) {
            return fen_error("Invalid FEN. Invalid file reached.");
        } else {
            // strchr also matches the terminating zero, so a zero byte inside the text has to be
            // rejected separately. The index of the match is the piece code.
            const char* found = std::strchr(PIECE_CHARS, c);
            if (!found || c == '\0')
                return fen_error(std::string("Invalid FEN. Invalid piece: ") + c);
            if (placed == 32)
                return fen_error("Invalid FEN. More than 32 pieces on the board.");
            const Piece pc = Piece(found - PIECE_CHARS);
            put_piece(pc, make_square(file, rank));
            ++placed;
            ++file;
        }
    }
    // The board must end on a full rank 0, so missing ranks and a trailing '/' both fail here.
    if (rank != 0 || file != 9)
        return fen_error("Invalid FEN. Board state encoding ended but cursor not at end.");

    // Must come before recompute_state, which looks up each side's king square.
    if (piece_count[W_KING] != 1 || piece_count[B_KING] != 1)
        return fen_error("Unsupported position. Incorrect number of kings.");

    for (Color col : {WHITE, BLACK}) {
        const std::string side = col == WHITE ? "WHITE " : "BLACK ";
        for (PieceType pt : {ROOK, ADVISOR, CANNON, PAWN, KNIGHT, BISHOP}) {
            const int limit = pt == PAWN ? 5 : 2;
            if (count(col, pt) > limit)
                return fen_error("Unsupported position. " + side + "has more than " + std::to_string(limit) + " "
                                 + PIECE_NAMES[pt] + "s.");
        }
        for (PieceType pt : {ADVISOR, PAWN, BISHOP, KING}) {
            // Rooks, cannons and knights are not in the list because they may stand anywhere on
            // the board. The white king is tested against WHITE_PALACE instead of its ValidSquares
            // entry.
            const Bitboard allowed = (col == WHITE && pt == KING) ? WHITE_PALACE : ValidSquares[make_piece(col, pt)];
            if (pieces(col, pt) & ~allowed)
                return fen_error("Unsupported position. " + side + PIECE_NAMES[pt] + "(s) on invalid positions.");
        }
    }

    if (!in.get(c))
        return fen_error("Invalid FEN. Unexpected end of stream.");
    if (c != 'w' && c != 'b')
        return fen_error(std::string("Invalid FEN. Invalid side to move: ") + c);
    side_to_move = c == 'b' ? BLACK : WHITE;

    if (!in.get(c) || !is_space(c))
        return fen_error("Invalid FEN. Expected whitespace after side to move.");

    // Castling and en-passant fields: this game has neither.
    for (int field = 0; field < 2; ++field)
        while (in.get(c) && !is_space(c)) {
        }

    // Both counters may be absent: after a failed read read_int gives 0, so text ending in "w "
    // loads with rule60 0 and ply 0.
    st->rule60 = in.read_int();
    const int full_move = in.read_int();
    // Play never makes a counter negative; only a user's text is held to
    // the FEN's ranges above that.
    const bool user = source == FenSource::USER;
    // The unsigned cast turns negative values into huge ones, so one comparison enforces 0 to 119
    // for user text.
    if (user ? unsigned(st->rule60) >= 120 : st->rule60 < 0)
        return fen_error("Unsupported position. Rule60 counter out of range.");
    // Move 3 with Black to move gives 2 * 3 - 2 + 1 = 5, and move numbers 0 and 1 both start at
    // ply 0 or 1. The arithmetic is 64-bit because doubling a large move number would overflow
    // int.
    const int64_t ply = (full_move > 1 ? 2 * int64_t(full_move) - 2 : 0) + (side_to_move == BLACK ? 1 : 0);
    if (user ? unsigned(full_move) >= 100001 : full_move < 0 || ply > INT32_MAX)
        return fen_error("Unsupported position. Game ply out of range.");
    game_ply = int32_t(ply);

    recompute_state();

    // The side to move must not already attack the enemy king. This also rejects two kings facing
    // each other on an open file.
    if (attackers_of_colour(side_to_move, king_square(~side_to_move)))
        return fen_error("Unsupported position. King can be captured.");
    return std::nullopt;
}

std::string fen_placement(const Piece board[SQUARE_NB]) {
    std::string s;
    for (int rank = 9; rank >= 0; --rank) {
        int run = 0;
        for (int file = 0; file < FILE_NB; ++file) {
            const Piece pc = board[make_square(file, rank)];
            if (pc == NO_PIECE) {
                ++run;
                continue;
            }
            // A run of empty squares is written only when a piece or the end of the rank closes
            // it, so no "0" appears.
            if (run)
                s += char('0' + run);
            run = 0;
            s += PIECE_CHARS[pc];
        }
        if (run)
            s += char('0' + run);
        if (rank)
            s += '/';
    }
    return s;
}

std::string Position::fen() const {
    std::string s = fen_placement(board);
    s += side_to_move == WHITE ? " w " : " b ";
    s += "- - ";
    s += std::to_string(state->rule60);
    s += ' ';
    // Reverses the ply formula in set: ply 5 with Black to move gives (5 - 1) / 2 + 1 = 3.
    s += std::to_string((game_ply - (side_to_move == BLACK ? 1 : 0)) / 2 + 1);
    return s;
}

// Rebuilds the derived fields from the board and side_to_move, which must both be final by then.
// rule60 is left as it was.
void Position::recompute_state() {
    StateInfo* st = state;
    st->key = st->knight_cannon_key = 0;
    st->non_pawn_key[WHITE] = st->non_pawn_key[BLACK] = 0;
    st->major_material[WHITE] = st->major_material[BLACK] = 0;
    st->pawn_key = ZobristKeys.pawn_key_start;
    st->checkers = attackers_of_colour(~side_to_move, king_square(side_to_move));
    st->move = NO_MOVE;
    // Needs checkers to be set already, because need_slow_legal is derived from it.
    compute_check_info(*st);

    for (Square s = 0; s < SQUARE_NB; ++s) {
        const Piece pc = board[s];
        if (pc == NO_PIECE)
            continue;
        const uint64_t k = ZobristKeys.piece_square[pc][s];
        const PieceType pt = type_of(pc);
        st->key ^= k;
        // Kings count in non_pawn_key as well. Without pawns, pawn_key keeps its starting value
        // pawn_key_start.
        if (pt == PAWN)
            st->pawn_key ^= k;
        else
            st->non_pawn_key[color_of(pc)] ^= k;
        if (pt == ROOK || pt == CANNON || pt == KNIGHT)
            st->major_material[color_of(pc)] += PIECE_VALUE[pc];
        if (pt == CANNON || pt == KNIGHT)
            st->knight_cannon_key ^= k;
    }
    if (side_to_move == BLACK)
        st->key ^= ZobristKeys.side;
}

// Looks outward from s with each piece's attack pattern and keeps the pieces of colour c found
// there. Kings count as rooks because they may not face each other on an open file. Advisors and
// bishops are left out, since they can never reach the enemy palace, so the result suits king
// squares only. occ affects lines and legs, but the attackers come from the current board.
Bitboard Position::attackers_of_colour(Color c, Square s, Bitboard occ) const {
    return ((pawn_attackers(c, s) & by_type[PAWN]) | (knight_attackers(s, occ) & by_type[KNIGHT])
            | (rook_attacks(s, occ) & (by_type[ROOK] | by_type[KING])) | (cannon_attacks(s, occ) & by_type[CANNON]))
           & by_color[c];
}

// For each king, finds the pieces of either colour whose departure could expose it, and the enemy
// pieces they hold back. It then prepares, per piece type, the squares from which the side to move
// would give check.
void Position::compute_check_info(StateInfo& info) const {
    StateInfo* const st = &info;
    st->check_info_ready = true;
    for (Color c : {WHITE, BLACK}) {
        const Color them = ~c;
        const Square ksq = king_square(c);
        st->king_blockers[c] = 0;
        st->pinners[them] = 0;
        Bitboard snipers = (pieces(them, ROOK, KING) | pieces(them, CANNON)) & BoardGeometry[GEO_ROOK_LINES][ksq];
        snipers |= pieces(them, KNIGHT) & BoardGeometry[GEO_KNIGHT][ksq];
        // Rooks, knights and the king are removed so that a sniper does not count as its own
        // shield. Cannons stay, since they can block other pieces.
        const Bitboard occ = pieces() ^ (snipers & ~by_type[CANNON]);
        while (snipers) {
            const Square sq = pop_lsb(snipers);
            const Bitboard between = BetweenSquares[ksq][sq];
            if (type_of(board[sq]) == CANNON) {
                const Bitboard screens = between & pieces() & ~square_bb(sq);
                // A cannon needs exactly one screen to attack, so with two in between, removing
                // either one exposes the king.
                if (popcount(screens) == 2) {
                    st->king_blockers[c] |= screens;
                    if (screens & by_color[c])
                        st->pinners[them] |= square_bb(sq);
                }
            } else {
                const Bitboard shield = between & occ;
                if (shield && !more_than_one(shield)) {
                    st->king_blockers[c] |= shield;
                    if (shield & by_color[c])
                        st->pinners[them] |= square_bb(sq);
                }
            }
        }
    }

    const Color us = side_to_move, them = ~us;
    // An enemy cannon anywhere on the king's rank or file forces the full test, because a piece
    // that shields nothing yet can step in between and become its screen.
    st->need_slow_legal = st->checkers || (pieces(them, CANNON) & BoardGeometry[GEO_ROOK_LINES][king_square(us)]);

    const Square eksq = king_square(them);
    const Bitboard occ = pieces();
    const Bitboard rook_view = rook_attacks(eksq, occ);
    // Where our cannon faces the enemy king with nothing between, any piece landing between them
    // becomes the screen and gives check.
    Bitboard screens = 0;
    for (Bitboard cannons = rook_view & pieces(us, CANNON); cannons;)
        screens |= BetweenSquares[pop_lsb(cannons)][eksq];
    st->check_squares[PAWN] =
        pawn_attackers(us, eksq) | screens;
    st->check_squares[KNIGHT] = knight_attackers(eksq, occ) | screens;
    st->check_squares[CANNON] = cannon_attacks(eksq, occ) | screens;
    st->check_squares[ROOK] = rook_view | screens;
    st->check_squares[ADVISOR] = st->check_squares[BISHOP] = screens;
    // A king stepping between our cannon and the enemy king would face that king, which is
    // illegal, so it has no check squares.
    st->check_squares[KING] = 0;
    st->check_squares[NO_PIECE_TYPE] = 0;
}

bool Position::legal(Move m) const {
    const Square from = move_from(m), to = move_to(m);
    const Color us = side_to_move;
    if (type_of(board[from]) == KING)
        return legal_uncached(m);
    const StateInfo& st = check_info();
    if (!st.need_slow_legal) {
        if (!contains(st.king_blockers[us], from))
            return true;
        // A shield may normally slide along the king's line, but a capturing cannon can jump over
        // the pinner. With our king on e0, cannon on e3 and an enemy rook on e6, capturing on e8
        // leaves the rook facing the king.
        const bool cannon_capture = type_of(board[from]) == CANNON && board[to] != NO_PIECE;
        if (!cannon_capture && contains(LineSquares[from][to], king_square(us)))
            return true;
    }
    return legal_uncached(m);
}

bool Position::legal_uncached(Move m) const {
    const Square from = move_from(m), to = move_to(m);
    const Color us = side_to_move, them = ~us;
    // Vacating the origin lets lines pass through it, so a king cannot escape a rook by retreating
    // along the same line.
    const Bitboard occ = (pieces() ^ square_bb(from)) | square_bb(to);
    if (type_of(board[from]) == KING)
        return !attackers_of_colour(them, to, occ);
    // A captured piece is still in the piece bitboards, so it is masked out or capturing the
    // checker would look illegal.
    return !(attackers_of_colour(them, king_square(us), occ) & ~square_bb(to));
}

bool Position::pseudo_legal(Move m) const {
    const Square from = move_from(m), to = move_to(m);
    // A value from the table or a killer slot may be anything.
    if (from >= SQUARE_NB || to >= SQUARE_NB || from == to)
        return false;
    const Color us = side_to_move;
    const Piece pc = board[from];
    if (pc == NO_PIECE || color_of(pc) != us)
        return false;
    if (board[to] != NO_PIECE && color_of(board[to]) == us)
        return false;
    const Bitboard occ = pieces();
    // A cannon moves like a rook and captures over a screen.
    const Bitboard reach = type_of(pc) == CANNON && board[to] == NO_PIECE ? rook_attacks(from, occ)
                                                                          : piece_attacks(pc, from, occ);
    if (!contains(reach, to))
        return false;
    if (!state->checkers)
        return true;
    // In check, only moves that generate_evasions produces are accepted, so a stored move gets the
    // same answer as the generator.
    Move list[MAX_MOVES];
    Move* end = generate_evasions(*this, list);
    for (Move* it = list; it != end; ++it)
        if (*it == m)
            return true;
    return false;
}

bool Position::gives_check(Move m) const {
    const Square from = move_from(m), to = move_to(m);
    const Color them = ~side_to_move;
    const PieceType pt = type_of(board[from]);
    const StateInfo& st = check_info();
    if (pt != CANNON) {
        // Most moves neither land on a check square nor move a shield of the
        // enemy king: those need no look at the king's lines.
        if (contains(st.check_squares[pt], to))
            return true;
        if (!contains(st.king_blockers[them], from))
            return false;
        // A capture along the line can still uncover a check by removing a screen. With our cannon
        // on e0, our pawn on e6, a bishop on e7 and the king on e9, the pawn taking e7 leaves a
        // single screen.
        return board[to] != NO_PIECE || !contains(LineSquares[from][to], king_square(them));
    }
    const Square eksq = king_square(them);
    const bool is_capture = board[to] != NO_PIECE;
    const bool along_king_line = contains(LineSquares[from][to], eksq);
    // check_squares[CANNON] cannot be used here, because it was computed with this cannon on its
    // origin, where it would count as its own screen. With the king on e9, a cannon on e6 that
    // jumps a piece on e4 to capture on e2 gives check over e4.
    if (contains(st.check_squares[ROOK], from) && along_king_line) {
        // The cannon faced the king directly; sliding along the line it can
        // only check by jumping away over one screen.
        if (is_capture && contains(ScreenShadow[eksq][from], to))
            return true;
    } else if (contains(st.check_squares[CANNON], to)) {
        return true;
    }
    // Covers checks by another piece. With the king on e9, a piece on e7 and our cannons on e4 and
    // e2, the e4 cannon capturing on e1 stays on the line yet leaves e7 as the only screen for e2.
    return contains(st.king_blockers[them], from) && (!along_king_line || is_capture);
}

}  // namespace QV_NS
