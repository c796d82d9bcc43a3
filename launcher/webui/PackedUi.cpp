#include "launcher/webui/PackedUi.h"

// Defined by PackedUiData.S, which includes the archive.
extern "C" const unsigned char quill_packed_ui_start[];
extern "C" const unsigned char quill_packed_ui_end[];

namespace webui {

PackedUiBytes packedUi() {
  return PackedUiBytes{quill_packed_ui_start,
                       static_cast<std::size_t>(quill_packed_ui_end - quill_packed_ui_start)};
}

}  // namespace webui
