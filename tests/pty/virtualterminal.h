// The terminal's side of a pseudo-terminal: libvterm keeps the screen, and
// this follows what libvterm leaves to its user: the DEC private modes set,
// the kitty keyboard protocol and the device attributes queries. What the
// terminal answers (libvterm's answers and the protocol's) comes back in the
// order of the queries. Positions are (column, row), counted from 1.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/pty/kittykeyboard.h"

namespace kvstage::pty {

struct Cell {
  std::string text;                      // UTF-8; " " for an empty cell
  bool defaultfg = true;                 // no foreground colour was set
  int fgindex = -1;                      // palette index of an indexed foreground, else -1
  uint8_t red = 0, green = 0, blue = 0;  // the foreground as RGB
  bool bold = false;
  bool reverse = false;
  bool defaultbg = true;  // no background colour was set
  int bgindex = -1;       // palette index of an indexed background, else -1
  char32_t first = 0;     // the cell's first character, 0 for an empty cell
};

class VirtualTerminal {
 public:
  // kitty: the terminal has the kitty keyboard protocol. withaltscreen false: it
  // ignores the alternate screen, as GNU screen does unless told otherwise.
  VirtualTerminal(int rows, int cols, bool kitty, bool withaltscreen = true);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  // Takes bytes the program wrote.
  void write(const char* data, size_t n);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // What the terminal answered since the last call, in order.
  std::string takeanswers();

  // The bytes a key sends in the terminal's present modes: Esc is CSI 27 u
  // while the kitty protocol's flag 1 is in force.
  std::string key(VTermKey key, VTermModifier modifiers = VTERM_MOD_NONE);

  void resize(int rows, int cols);
  // With on, the terminal takes the kitty flags query (CSI ? u) for CSI u,
  // restore the cursor, as st does: it moves the cursor to where it was
  // last saved and takes the attributes saved with it, and answers nothing.
  void restorecursoratquery(bool on) { restoresatquery_ = on; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // The screen: one cell, the text of `width` cells, a row's text with the
  // trailing blanks dropped.
  Cell cell(int col, int row) const;
  std::string text(int col, int row, int width) const;
  std::string row(int row) const;
  std::pair<int, int> cursor() const;  // (column, row)
  bool cursorvisible() const { return cursorvisible_; }
  bool altscreen() const { return altscreen_; }
  int bells() const { return bells_; }
  int vtermmouse() const { return vtermmouse_; }  // VTermProp's mouse values, 0 for none

  // DEC private modes (CSI ? n h / l) as the program left them.
  bool decmode(int mode) const;
  // The kitty keyboard protocol on the screen in use, and as a whole.
  int kittyflags() const { return kitty_.flags(onalternate()); }
  const KittyKeyboard& kitty() const { return kitty_; }
  int attributequeries() const { return attributequeries_; }

 private:
  bool onalternate() const { return decmode(1049) || decmode(1047) || decmode(47); }
  void control(char final);

  static int onsettermprop(VTermProp prop, VTermValue* val, void* user);
  static int onbell(void* user);
  static void onoutput(const char* s, size_t len, void* user);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  bool cursorvisible_ = true;
  bool altscreen_ = false;
  int bells_ = 0;
  int vtermmouse_ = 0;
  std::string answers_;
  // The control sequence being read: ESC [, then parameter and intermediate
  // bytes up to the final one.
  enum class Scan { text, esc, csi } scan_ = Scan::text;
  std::string csi_;
  std::vector<int> decset_;
  KittyKeyboard kitty_;
  int attributequeries_ = 0;
  bool restoresatquery_ = false;
};

}  // namespace kvstage::pty
