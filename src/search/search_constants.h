// The tuned constants of the alpha-beta and quiescence searches, grouped by
// the step that reads them. Together with the history constants they fix the
// node counts of a fixed-depth search, so each one is exact.
#pragma once

#include <cstdint>

namespace QV_NS::Search {

// --- limits of the tree ---
constexpr int MAX_NODE_DEPTH = 245;       // depth is clamped to this at node entry
constexpr int SEARCHED_MOVE_LIST = 32;    // quiets/captures remembered for the history penalty
constexpr int RULE60_LIMIT = 120;         // plies without capture that end the game
constexpr int RULE60_NO_TT_CUTOFF = 115;  // above this no table cutoff is taken

// --- high root score ---
constexpr int HIGH_ROOT_SCORE_DEPTH = 16;
constexpr int HIGH_ROOT_SCORE_VALUE = 2000;

// --- correction sum (weights of the four kinds and of the continuation part) ---
constexpr int CORRECTION_PAWN_WEIGHT = 4596;
constexpr int CORRECTION_KNIGHT_CANNON_WEIGHT = 3831;
constexpr int CORRECTION_NON_PAWN_WEIGHT = 8347;
constexpr int CORRECTION_CONTINUATION_WEIGHT = 8895;
constexpr int CORRECTION_NO_PREVIOUS_MOVE = 71662;
constexpr int CORRECTION_SCALE = 131072;  // correction / this is added to the evaluation

// --- depth adjustment on entry ---
constexpr int PRIOR_REDUCTION_EXTEND = 3;
constexpr int PRIOR_REDUCTION_SHRINK = 2;
constexpr int EVAL_SUM_SHRINK = 195;

// --- table cutoff ---
constexpr int TT_CUTOFF_ANY_NODE_DEPTH = 6;
constexpr int TT_CUTOFF_CHILD_CHECK_DEPTH = 7;
constexpr int TT_CUTOFF_QUIET_BONUS_PER_DEPTH = 109;
constexpr int TT_CUTOFF_QUIET_BONUS_MAX = 1785;
constexpr int TT_CUTOFF_PRIOR_MALUS = -2222;

// --- evaluation-difference history ---
constexpr int EVAL_DIFF_SPLIT = 110;
constexpr int EVAL_DIFF_MAX = 185;
constexpr int EVAL_DIFF_OFFSET = 35;
constexpr int EVAL_DIFF_HIGH = -74;
constexpr int EVAL_DIFF_MAIN_WEIGHT = 13;
constexpr int EVAL_DIFF_PAWN_WEIGHT = 12;

// --- razoring ---
constexpr int RAZOR_MARGIN = 720;  // times depth squared

// --- futility (static null move) ---
constexpr int FUTILITY_DEPTH_HIGH_ROOT = 6;
constexpr int FUTILITY_DEPTH = 15;
constexpr int FUTILITY_M_PER_DEPTH = 4;
constexpr int FUTILITY_M_BASE = 41;
constexpr int FUTILITY_M_NO_TT_HIT = 33;
constexpr int FUTILITY_IMPROVING = 2500;
constexpr int FUTILITY_OPP_WORSENING = 333;
constexpr int FUTILITY_CORRECTION_DIV = 133448;
constexpr int FUTILITY_BETA_WEIGHT = 718;
constexpr int FUTILITY_EVAL_WEIGHT = 306;

// --- null move ---
constexpr int NULL_MOVE_DEPTH_MARGIN = 8;
constexpr int NULL_MOVE_MARGIN = 188;
constexpr int NULL_MOVE_IMPROVING = 51;
constexpr int NULL_MOVE_MIN_BETA = -2000;
constexpr int NULL_MOVE_BASE_R = 8;
constexpr int NULL_MOVE_R_DEPTH_MUL = 171;  // / 512
constexpr int NULL_MOVE_R_EVAL_DIV = 282;
constexpr int NULL_MOVE_VERIFY_DEPTH = 15;

// --- internal reduction and ProbCut ---
constexpr int IIR_DEPTH = 6;
constexpr int PROBCUT_MIN_DEPTH = 3;
constexpr int PROBCUT_MARGIN = 252;
constexpr int PROBCUT_IMPROVING = 66;
constexpr int PROBCUT_DEPTH_CUT = 5;
constexpr int PROBCUT_NOT_IMPROVING_DEPTH = 2;
constexpr int SMALL_PROBCUT_MARGIN = 470;
constexpr int SMALL_PROBCUT_DEPTH = 4;

// --- move loop: node-wide terms ---
constexpr int MARGIN_CORRECTION_DIV = 265717;
constexpr int CORRECTION_REDUCTION_DIV = 15191;  // |correction| / 2 / this
constexpr int LMR_HISTORY_DIVISOR[16] = {3259, 2955, 2875, 2820, 3186, 3283, 3291, 2821,
                                         2849, 2911, 3007, 3281, 3238, 2954, 2967, 3582};

// --- move loop: base reduction ---
constexpr int LMR_NOT_IMPROVING = 165;  // r * this / 512
constexpr int LMR_WINDOW = 1128;        // (beta - alpha) * this / root_delta
constexpr int LMR_TT_PV = 2854;
constexpr int LMR_NOT_TT_PV = 1931;

// --- move loop: shallow-depth pruning ---
constexpr int LMP_BASE = 3;
constexpr int SHALLOW_LMR_DIV = 1005;
constexpr int CAPTURE_FUTILITY_MAX_DEPTH = 19;
constexpr int CAPTURE_FUTILITY_BASE = 322;
constexpr int CAPTURE_FUTILITY_PER_DEPTH = 331;
constexpr int CAPTURE_FUTILITY_HISTORY = 229;  // / 1024
constexpr int CAPTURE_SEE_PER_DEPTH = -258;
constexpr int CAPTURE_SEE_HISTORY = -34;  // / 1024
constexpr int QUIET_HISTORY_PRUNE = -3020;
constexpr int QUIET_MAIN_HISTORY = 74;  // / 32
constexpr int QUIET_FUTILITY_PER_DEPTH = 132;
constexpr int QUIET_FUTILITY_ABOVE_ALPHA = 107;
constexpr int QUIET_FUTILITY_MAX_DEPTH = 9;
constexpr int QUIET_FUTILITY_MARGIN = 313;
constexpr int QUIET_FUTILITY_RAISE_LIMIT = 31441;
constexpr int QUIET_SEE = -35;  // times lmr_depth squared

// --- move loop: singular extension and multi-cut ---
constexpr int SINGULAR_MIN_DEPTH = 5;
constexpr int SINGULAR_TT_DEPTH_MARGIN = 3;
constexpr int SINGULAR_BETA_BASE = 45;
constexpr int SINGULAR_BETA_TT_PV = 72;  // non-PV nodes only
constexpr int SINGULAR_BETA_DIV = 69;
constexpr int SINGULAR_MARGIN_2_NONPV[2] = {176, 3};     // [tt_capture]
constexpr int SINGULAR_MARGIN_2_PV[2] = {-54, -227};     // [tt_capture]
constexpr int SINGULAR_MARGIN_3_NONPV[2] = {157, -106};  // [tt_capture]
constexpr int SINGULAR_MARGIN_3_PV[2] = {-143, -406};    // [tt_capture]
constexpr int SINGULAR_MARGIN_3_LATER = 60;
constexpr int SINGULAR_MARGIN_3_TT_PV = -94;
constexpr int SINGULAR_MARGIN_2_LATER = 42;
constexpr int SINGULAR_TT_MOVE_HISTORY_MUL = 1079;
constexpr int SINGULAR_TT_MOVE_HISTORY_DIV = 134272;
constexpr int NEGATIVE_EXTENSION = -3;
constexpr int MULTI_CUT_HISTORY_PER_DEPTH = -104;
constexpr int MULTI_CUT_HISTORY_BASE = -396;
constexpr int MULTI_CUT_CORRECTION_MUL = 176;  // / 1024
constexpr int MULTI_CUT_CORRECTION_MAX = 256;

// --- move loop: reduction adjustments ---
constexpr int LMR_TT_PV_NONPV = -2357;
constexpr int LMR_TT_PV_NONPV_ABOVE_ALPHA = -1114;
constexpr int LMR_TT_PV_PV_ABOVE_ALPHA = -4430;
constexpr int LMR_TT_PV_PV_BELOW_ALPHA = -3316;
constexpr int LMR_TT_DEPTH_CUT_NODE = -2056;
constexpr int LMR_TT_DEPTH = -1136;
constexpr int LMR_MOVE_COUNT = 64;
constexpr int LMR_TT_CAPTURE = 2411;
constexpr int LMR_NO_TT_CAPTURE = 858;
constexpr int LMR_CUT_NODE_TT_MOVE = 3226;
constexpr int LMR_CUT_NODE_NO_TT_MOVE = 4262;
constexpr int LMR_CUTOFFS_TWO = 259;
constexpr int LMR_CUTOFFS_MORE = 1278;
constexpr int LMR_NON_CUT_CUTOFFS = 1014;
constexpr int LMR_TT_MOVE = -2711;
constexpr int STAT_SCORE_CAPTURE_VALUE = 962;  // / 128
constexpr int STAT_SCORE_MAIN = 2044;          // / 1024
constexpr int STAT_SCORE_CONT_1 = 1142;
constexpr int STAT_SCORE_CONT_2 = 1020;
constexpr int LMR_STAT_SCORE = 956;  // / 8192
constexpr int LMR_ALPHA_EVAL_MUL = 3;
constexpr int LMR_ALPHA_EVAL_MIN = -65;
constexpr int LMR_ALPHA_EVAL_MAX = 92;
constexpr int LMR_ALL_NODE_MUL = 254;  // r * this / (256 * depth + 255)

// --- move loop: searching the move ---
constexpr int DEEPER_SEARCH_MARGIN = 59;
constexpr int SHALLOWER_SEARCH_MARGIN = 9;
constexpr int RESEARCH_CONTINUATION_BONUS = 1525;
constexpr int FULL_DEPTH_NO_TT_MOVE = 980;
constexpr int FULL_DEPTH_REDUCE_1 = 3142;
constexpr int FULL_DEPTH_REDUCE_2 = 4875;
constexpr int ALPHA_RAISE_DEPTH_MIN = 4;
constexpr int ALPHA_RAISE_DEPTH_MAX = 10;
constexpr int ALPHA_RAISE_DEPTH_DROP = 3;

// --- end of the node ---
constexpr int TT_MOVE_HISTORY_BEST = 799;
constexpr int TT_MOVE_HISTORY_OTHER = -863;
constexpr int PRIOR_STAT_SCORE_DIV = 73;
constexpr int PRIOR_DEPTH_MUL = 62;
constexpr int PRIOR_DEPTH_MAX = 512;
constexpr int PRIOR_MOVE_COUNT = 14;
constexpr int PRIOR_MOVE_COUNT_BONUS = 152;
constexpr int PRIOR_BELOW_EVAL = 166;
constexpr int PRIOR_BELOW_EVAL_BONUS = 76;
constexpr int PRIOR_BELOW_PARENT = 109;
constexpr int PRIOR_BELOW_PARENT_BONUS = 163;
constexpr int PRIOR_BASE = -231;
constexpr int PRIOR_BONUS_PER_DEPTH = 148;
constexpr int PRIOR_BONUS_MAX = 2274;
constexpr int PRIOR_BONUS_OFFSET = -86;
constexpr int PRIOR_CONT_MUL = 192;   // / 16384
constexpr int PRIOR_MAIN_MUL = 216;   // / 32768
constexpr int PRIOR_PAWN_MUL = 244;   // / 8192
constexpr int PRIOR_CAPTURE_BONUS = 990;
constexpr int NO_MOVE_DEPTH_BONUS = 6;
constexpr int CORRECTION_UPDATE_BEST = 12;
constexpr int CORRECTION_UPDATE_NONE = 17;
constexpr int CORRECTION_UPDATE_MAX = 256;
constexpr int CORRECTION_UPDATE_MUL = 1091;  // / 1024

// --- quiescence ---
constexpr int QS_SEE_THRESHOLD = -106;
constexpr int QS_FUTILITY_MARGIN = 219;
constexpr int QS_MAX_PLAIN_CAPTURES = 2;
constexpr int QS_STAND_PAT_EVAL = 464;  // (this x value + QS_STAND_PAT_BETA x beta) / 1024
constexpr int QS_STAND_PAT_BETA = 560;
constexpr int QS_FAIL_HIGH_VALUE = 477;
constexpr int QS_FAIL_HIGH_BETA = 547;

// Stored depths of the quiescence search's entries.
constexpr int DEPTH_QS = 0;
constexpr int DEPTH_EVAL_ONLY = -2;

}  // namespace QV_NS::Search
