// QR codes in and out: the sign-in and binding codes the page shows, and the codes
// that stand in for text recognition of licences and identity cards.
#pragma once
#include <optional>
#include <string>

namespace backend {

// A PNG picture of a QR code for the text (black on white, 8 px modules, quiet zone).
std::string qr_png(const std::string &text);

// The text of the first QR code in a PNG or JPEG picture, if any.
std::optional<std::string> read_qr(const std::string &image_bytes);

// The bytes of a data URL or of bare base64 text.
std::optional<std::string> image_bytes_from_data_url(const std::string &text);

} // namespace backend
