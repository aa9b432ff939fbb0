/*
 * Passes the program's bytes to libvterm while a small scanner reads the same bytes for control
 * sequences. Each complete CSI sequence goes to control(), which records modes, counts attribute
 * queries and lets kitty_ answer its own. Answers from libvterm, through onoutput(), and from
 * kitty_ gather in answers_ until takeanswers() empties it. The scanner's state outlasts a write,
 * so a sequence may be cut anywhere.
 */
#include "tests/pty/virtualterminal.h"

#include <algorithm>
#include <cstdlib>

#include "screen/console/cp437.h"

namespace kvstage::pty {

VirtualTerminal::VirtualTerminal(int rows, int cols, bool kitty, bool withaltscreen)
    : rows_(rows), cols_(cols), kitty_(kitty) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, onoutput, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer to this table rather than a copy.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = onsettermprop;
    c.bell = onbell;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, withaltscreen ? 1 : 0);
  // Comes after the callbacks are set, so that properties reported by the reset reach this object.
  vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() { vterm_free(vt_); }

// libvterm gets the bytes up to each sequence followed here before it is
// acted on, so that answers keep the order of the queries.
void VirtualTerminal::write(const char* data, size_t n) {
  // Count of bytes libvterm already has. For "ab ESC[?u cd ESC[c" without the blanks, the u at
  // index 5 hands over 6 bytes, kitty_ answers, and the c at index 10 hands over the other 5.
  size_t fed = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    switch (scan_) {
      case Scan::text:
        if (c == '\x1b') scan_ = Scan::esc;
        break;
      case Scan::esc:
        if (c == '[') {
          scan_ = Scan::csi;
          csi_.clear();
        } else if (c != '\x1b') {
          scan_ = Scan::text;
        }
        break;
      case Scan::csi:
        if (c >= 0x20 && c <= 0x3F) {
          csi_ += c;
        } else if (c >= 0x40 && c <= 0x7E) {
          scan_ = Scan::text;
          vterm_input_write(vt_, data + fed, i + 1 - fed);
          fed = i + 1;
          control(c);
        } else {
          // Any other byte breaks the sequence off; an ESC starts a new one at once, so ESC [ ?
          // ESC [ ? u counts as one query.
          scan_ = c == '\x1b' ? Scan::esc : Scan::text;
        }
        break;
    }
  }
  // The rest goes over even when it ends inside a sequence, as libvterm keeps its own parsing
  // state too.
  vterm_input_write(vt_, data + fed, n - fed);
}

void VirtualTerminal::control(char final) {
  if (std::any_of(csi_.begin(), csi_.end(), [](char c) { return c < 0x30; })) {
    return;  // intermediate bytes: none of the sequences followed here
  }
  // The private marker, one of < = > ?, counts only as the first byte.
  const char prefix = !csi_.empty() && csi_[0] >= '<' && csi_[0] <= '?' ? csi_[0] : '\0';
  std::vector<int> params;
  const std::string_view fields = std::string_view(csi_).substr(prefix != '\0' ? 1 : 0);
  // Splits at semicolons: "?1000;1006" gives 1000 and 1006. An empty field becomes -1, and <= lets
  // a trailing one count, so "1;" gives 1 and -1.
  for (size_t start = 0; start <= fields.size();) {
    const size_t end = std::min(fields.find(';', start), fields.size());
    const std::string field(fields.substr(start, end - start));
    params.push_back(field.empty() ? -1 : std::atoi(field.c_str()));
    start = end + 1;
  }
  // The loop adds one -1 even for no fields at all; no parameters must mean an empty list.
  if (fields.empty()) params.clear();
  const int first = params.empty() ? -1 : params[0];
  if (prefix == '?' && (final == 'h' || final == 'l')) {
    for (const int mode : params) {
      // Erased first in both cases, so a mode set twice is listed once and a single reset removes
      // it.
      std::erase(decset_, mode);
      if (final == 'h') decset_.push_back(mode);
    }
  } else if (prefix == '?' && final == 'u' && restoresatquery_) {
    vterm_input_write(vt_,
                      "\x1b"
                      "8",
                      2);  // DECRC: the cursor and its attributes
  } else if (prefix != '\0' && final == 'u') {
    answers_ += kitty_.request(prefix, params, onalternate());
  } else if (prefix == '\0' && final == 'c' && first <= 0) {
    ++attributequeries_;
  }
}

std::string VirtualTerminal::takeanswers() { return std::exchange(answers_, std::string()); }

std::string VirtualTerminal::key(VTermKey key, VTermModifier modifiers) {
  if (key == VTERM_KEY_ESCAPE && modifiers == VTERM_MOD_NONE && (kittyflags() & 1) != 0) {
    return "\x1b[27u";
  }
  // libvterm sends key bytes through onoutput() into answers_ as well, so waiting answers are set
  // aside and put back afterwards. With "ESC[?0u" waiting, a Down key returns only its own bytes.
  std::string answers = takeanswers();
  vterm_keyboard_key(vt_, key, modifiers);
  std::string bytes = std::exchange(answers_, std::move(answers));
  return bytes;
}

void VirtualTerminal::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

bool VirtualTerminal::decmode(int mode) const {
  return std::find(decset_.begin(), decset_.end(), mode) != decset_.end();
}

// Takes positions from 1 where libvterm counts from 0. Off the screen the text is empty, unlike
// the " " of a blank cell.
Cell VirtualTerminal::cell(int col, int row) const {
  VTermScreenCell c{};
  Cell out;
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c)) {
    return out;  // off the screen
  }
  out.first = c.chars[0];
  // A cell never written reads as a space, but first stays 0, which tells it from a written space.
  if (out.first == 0) {
    out.text.push_back(' ');
  }
  // A cell can hold combining characters after the first; the list ends at a 0 or at the array's
  // end.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    out.text += utf8(c.chars[i]);
  }
  out.defaultfg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) {
    out.fgindex = c.fg.indexed.idx;
  }
  // A copy, because the conversion overwrites the colour in place.
  VTermColor rgb = c.fg;
  vterm_screen_convert_color_to_rgb(screen_, &rgb);
  out.red = rgb.rgb.red;
  out.green = rgb.rgb.green;
  out.blue = rgb.rgb.blue;
  out.defaultbg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  if (VTERM_COLOR_IS_INDEXED(&c.bg)) {
    out.bgindex = c.bg.indexed.idx;
  }
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  return out;
}

// The width counts cells, not bytes, and stops at the right edge.
std::string VirtualTerminal::text(int col, int row, int width) const {
  std::string out;
  for (int x = col; x < col + width && x <= cols_; ++x) {
    out += cell(x, row).text;
  }
  return out;
}

std::string VirtualTerminal::row(int row) const {
  std::string out = text(1, row, cols_);
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string goes.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::pair<int, int> VirtualTerminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.col + 1, pos.row + 1};
}

int VirtualTerminal::onsettermprop(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<VirtualTerminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursorvisible_ = val->boolean != 0;
  }
  if (prop == VTERM_PROP_ALTSCREEN) {
    self->altscreen_ = val->boolean != 0;
  }
  if (prop == VTERM_PROP_MOUSE) {
    self->vtermmouse_ = val->number;
  }
  // 1 tells libvterm the property was handled.
  return 1;
}

int VirtualTerminal::onbell(void* user) {
  ++static_cast<VirtualTerminal*>(user)->bells_;
  return 1;
}

void VirtualTerminal::onoutput(const char* s, size_t len, void* user) {
  static_cast<VirtualTerminal*>(user)->answers_.append(s, len);
}

}  // namespace kvstage::pty
