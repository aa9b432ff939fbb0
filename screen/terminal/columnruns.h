// The cells of a frame that stand in columns of one look, each among cells
// of other looks in its row (the separators of a grid): drawn down their
// column, each saves the two changes of look around it for a short move.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "screen/console/textscreen.h"

namespace kvstage {

// The look and set a cell prints in, as one number; cells of one ink print
// one after the other with no change between.
struct Inks {
  std::array<uint8_t, 16> bycolour{};  // by PC colour: the first colour of its look
  std::array<bool, 256> lineset{};     // by glyph: drawn from the line-drawing set
  // -1 for a blank, which prints in every ink.
  int of(Cell cell) const { return cell == Cell{} ? -1 : ofprinted(cell); }
  // The ink of a cell that is not the blank.
  int ofprinted(Cell cell) const {
    // The colour and the reverse flag as they lie in the cell's word.
    const uint64_t word = std::bit_cast<uint64_t>(cell);
    return bylook[(word >> 8) & 0x10F] | (cell.character == 0 ? setbit[cell.glyph] : 0);
  }
  // The tables ofprinted reads, made from bycolour and lineset.
  void tabulate() {
    for (size_t c = 0; c < 16; ++c) {
      bylook[c] = bycolour[c];
      bylook[c | 0x100] = static_cast<uint8_t>(bycolour[c] | 16);
    }
    for (size_t g = 0; g < 256; ++g) setbit[g] = lineset[g] ? 32 : 0;
  }

 private:
  // By PC colour, and by it plus 256 in reverse video.
  std::array<uint8_t, 0x110> bylook{};
  std::array<uint8_t, 256> setbit{};  // by glyph: 32 where drawn from the set
};

class ColumnRuns {
 public:
  // Finds them among the cells to draw, where target differs from shown, in
  // the rows marked changed; both hold `rows` rows of `cols` cells. True
  // where there are any.
  bool find(const std::vector<Cell>& target, const std::vector<Cell>& shown,
            const std::vector<uint8_t>& changed, int rows, int cols, const Inks& inks);
  bool later(size_t i) const { return later_[i] != 0; }
  // By cell: 1 where it is drawn later, down its column.
  const uint8_t* later() const { return later_.data(); }
  // Their places, column by column.
  const std::vector<int>& cells() const { return cells_; }
  // By cell of a row marked changed: its ink, where it is not the blank;
  // kLater where it is drawn later.
  static constexpr uint8_t kLater = 0xFE;
  const uint8_t* inks() const { return inks_.get(); }

 private:
  // No cell marked, for a frame of rows x cols.
  void unmark(int rows, int cols);
  void markruns(const std::vector<Cell>& target, int rows, int cols, const Inks& inks);
  size_t at(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }

  std::vector<uint8_t> alone_;     // by cell: among cells of other inks in its row
  std::vector<uint8_t> later_;     // by cell: in a run, drawn down its column
  std::vector<uint8_t> incolumn_;  // by column: some cell of it is alone
  std::vector<int> cells_;
  std::unique_ptr<uint8_t[]> inks_;  // left unmade elsewhere: read only where written
  size_t inkcount_ = 0;
  int cols_ = 0;  // the width of a row
};

}  // namespace kvstage
