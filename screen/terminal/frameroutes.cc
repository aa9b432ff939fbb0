// The frame writer's way to each cell it draws: the fewest bytes from the
// cursor to a place, by the terminal's moves or by printing over the cells
// passed, as they are to show or keep showing.
#include <algorithm>

#include "screen/terminal/framewriter.h"

namespace kvstage {

// Reaches (row, col) in the fewest bytes: a move to the place, or from the
// cursor or from home a move along each axis, where moving right may print
// the cells passed over, or go by the row's start.
void FrameWriter::go(int row, int col) {
  if (pen_.row == row && pen_.col == col) return;
  if (goright(row, col)) return;
  if (pen_.row >= 0 && moves_.step(out_, pen_.row, pen_.col, row, col)) {
    pen_.row = row;
    pen_.col = col;
    return;
  }
  Route best;
  if (pen_.row >= 0) consider(best, row, col, false);
  if (const int c = moves_.place(row, col, best.cost + 1); c <= best.cost) best = Route{c};
  // From home only where that could be shorter.
  if (moves_.home() + (row > 0 ? 1 : 0) + (col > 0 ? 1 : 0) < best.cost) {
    consider(best, row, col, true);
  }
  if (best.place) {
    moves_.moveplace(out_, row, col);
    pen_.row = row;
    pen_.col = col;
    return;
  }
  int fromcol = best.home ? 0 : pen_.col;
  if (best.home) out_ += codes_.home;
  moves_.movevertical(out_, best.home ? 0 : pen_.row, row, best.byrow);
  pen_.row = row;
  if (best.fromstart) {
    out_ += codes_.tostart;
    fromcol = 0;
  }
  if (best.print) {
    pen_.col = fromcol;
    for (int c = fromcol; c < col; ++c) put(row, c, over(at(row, c)));
  } else {
    moves_.movehorizontal(out_, fromcol, col, best.bycol);
  }
  pen_.col = col;
}

// Most moves of a frame go right along the cursor's row, between the
// entries of a grid, where no way beats the move along the row: printing
// over costs a byte a cell at least, and the others their least. Then the
// move is sent as go would find it, without weighing every way.
bool FrameWriter::goright(int row, int col) {
  if (pen_.row != row || col <= pen_.col) return false;
  CursorMoves::Way way = CursorMoves::kStay;
  const int move = moves_.horizontal(pen_.col, col, kNever, way);
  if (move >= kNever || (col - pen_.col) * leastbytes_ < move ||
      moves_.tostart() + std::min(col * leastbytes_, moves_.leastrightfromstart(col)) < move ||
      moves_.home() + (row > 0 ? 1 : 0) + 1 < move) {
    return false;
  }
  // The move to the place wins a tie.
  if (moves_.place(row, col, move + 1) <= move) return false;
  moves_.movehorizontal(out_, pen_.col, col, way);
  pen_.col = col;
  return true;
}

// The route from the cursor, or from home, where it is shorter than `best`.
void FrameWriter::consider(Route& best, int row, int col, bool home) {
  const int base = home ? moves_.home() : 0;
  const int fromrow = home ? 0 : pen_.row;
  const int fromcol = home ? 0 : pen_.col;
  Route route{kNever, false, home};
  const int vcost = base + moves_.vertical(fromrow, row, best.cost - base, route.byrow);
  if (vcost >= best.cost) return;
  const int bound = best.cost - vcost;
  // Printing over makes no code: it is weighed only up to the move it must
  // beat, and where it beats it no move along the row counts. A move that
  // costs as much is taken.
  int hcost = moves_.horizontal(fromcol, col, bound, route.bycol);
  const int print =
      col > fromcol ? printover(row, fromcol, col, std::min(bound, hcost + 1)) : kNever;
  if (print < hcost) hcost = kNever;
  const auto better = [&](int c, bool fromstart, bool printing, CursorMoves::Way way) {
    if (c >= hcost) return;
    hcost = c;
    route.fromstart = fromstart;
    route.print = printing;
    route.bycol = way;
  };
  const int start = moves_.tostart();
  const int limit = std::min({hcost, bound, print + 1});
  if (col == 0) {
    better(start, true, false, CursorMoves::kStay);
  } else if (start < limit) {
    CursorMoves::Way way = CursorMoves::kStay;
    better(start + moves_.rightfromstart(col, limit - start, way), true, false, way);
    better(start + printover(row, 0, col, std::min({hcost, bound, print + 1}) - start), true, true,
           CursorMoves::kStay);
  }
  better(print, false, true, CursorMoves::kStay);
  if (vcost + hcost >= best.cost) return;
  route.cost = vcost + hcost;
  best = route;
}

}  // namespace kvstage
