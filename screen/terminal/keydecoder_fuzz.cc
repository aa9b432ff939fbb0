// libFuzzer target for the key decoder: any bytes decode without a fault,
// no byte gives more than two events, and after the silence that ends
// whatever began, the decoder reads keys afresh: a digit is the digit, the
// kitty protocol's Esc is Esc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/console/keys.h"
#include "screen/terminal/keydecoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvstage::KeyDecoder decoder;
  decoder.definekeys({{"\x1b[25$", kvstage::kKeyEnd}, {"\x1bOw", kvstage::kKeyHome}});
  std::vector<kvstage::KeyEvent> events;
  for (size_t i = 0; i < size; ++i) {
    const size_t before = events.size();
    // A byte 0xFF stands for a silence in the middle of the input.
    if (data[i] == 0xFF) {
      decoder.expire(events);
      check(!decoder.pending());
    } else {
      decoder.feed(data[i], events);
    }
    check(events.size() - before <= 2);
  }
  decoder.expire(events);
  check(!decoder.pending());
  for (const auto& [bytes, key] : {std::pair<const char*, uint16_t>{"5", kvstage::charkey('5')},
                                   {"\x1b[27u", kvstage::kKeyEsc}}) {
    events.clear();
    decoder.feed(bytes, events);
    check(events.size() == 1 && events[0].kind == kvstage::KeyEvent::Kind::key &&
          events[0].key == key);
  }
  return 0;
}
