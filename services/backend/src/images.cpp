/*
 * Draws QR codes as PNG files and reads them back from PNG or JPEG bytes. Both directions meet in
 * Gray: qr_png paints one and encodes it, read_qr picks a decoder by the leading bytes and hands
 * the resulting pixels to zbar. Pictures that cannot be decoded give nullopt, while failures on
 * the drawing side throw. libpng and libjpeg report errors here by longjmp, so the C++ objects
 * they fill are declared before the setjmp.
 */
#include "images.hpp"

#include "crypto.hpp"

#include <jpeglib.h>
#include <png.h>
#include <qrencode.h>
#include <zbar.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace backend {
namespace {

// Judged from the header, before a pixel is decoded: a 24-megapixel camera photograph passes.
constexpr std::size_t kMaxPixels = 24u * 1000u * 1000u;

// One byte per pixel, 0 black and 255 white, rows stored without gaps: pixel (x, y) is at y *
// width + x. The encoder, both decoders and zbar rely on this layout.
struct Gray {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

void png_write_to_string(png_structp png, png_bytep data, png_size_t len) {
  // The io pointer is the string that encode_png registered with png_set_write_fn.
  auto *out = static_cast<std::string *>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char *>(data), len);
}
void png_flush_nothing(png_structp) {}

std::string encode_png(const Gray &img) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) throw std::runtime_error("png");
  // An error inside libpng returns here a second time with a non-zero value. The exception is
  // thrown from this frame, so it does not have to pass through C code.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png");
  }
  png_set_write_fn(png, &out, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&img.pixels[static_cast<std::size_t>(y) * img.width]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A read cursor over borrowed bytes; the string must outlive the decoding.
struct PngReader {
  const std::string *data;
  std::size_t pos = 0;
};
void png_read_from_string(png_structp png, png_bytep out, png_size_t len) {
  auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
  // png_error does not return but jumps to the setjmp in decode_png, so the copy below is not
  // reached when too few bytes are left.
  if (r->pos + len > r->data->size()) png_error(png, "truncated");
  std::memcpy(out, r->data->data() + r->pos, len);
  r->pos += len;
}

std::optional<Gray> decode_png(const std::string &bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) return std::nullopt;
  PngReader reader{&bytes};
  Gray img;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, png_read_from_string);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Checked before the pixel buffer is allocated, with the product taken in size_t. 6000 x 4000 is
  // exactly 24,000,000 and passes; 6001 x 4000 is refused.
  if (w == 0 || h == 0 || static_cast<std::size_t>(w) * h > kMaxPixels) png_error(png, "size");
  // These requests bring the PNG variants down to one gray byte per pixel: 16-bit samples are cut
  // to 8, packed ones unpacked, palettes expanded and alpha dropped. They take effect at
  // png_read_update_info, so the colour type read below is still the one in the header, which is
  // why palette images are listed beside RGB.
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_expand(png);
  png_set_strip_alpha(png);
  int ct = png_get_color_type(png, info);
  if (ct == PNG_COLOR_TYPE_RGB || ct == PNG_COLOR_TYPE_RGB_ALPHA || ct == PNG_COLOR_TYPE_PALETTE)
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below lie w bytes apart, so a row of any other length would run into its
  // neighbour or past the buffer.
  if (png_get_rowbytes(png, info) != w) png_error(png, "layout");
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<std::size_t>(w) * h);
  rows.resize(h);
  // Taken only after the resize, which may move the pixels.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = &img.pixels[static_cast<std::size_t>(y) * w];
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

// mgr must stay the first member: jpeg_fail gets a pointer to it and casts that back to the whole
// struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// Replaces the default error_exit, which would end the process.
void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

std::optional<Gray> decode_jpeg(const std::string &bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  Gray img;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  // Has to stand between the header, which sets the default, and the start of decompression, which
  // uses it. libjpeg then delivers one gray byte per pixel, as Gray needs.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target row is worked out anew each
    // time.
    JSAMPROW row = &img.pixels[static_cast<std::size_t>(cinfo.output_scanline) * img.width];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return img;
}

} // namespace

std::string qr_png(const std::string &text) {
  // Version 0 leaves the choice of symbol size to the library, and the unique_ptr frees the code
  // even if encoding the picture throws.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code) throw std::runtime_error("qrencode");
  const unsigned scale = 8, margin = 4;
  const unsigned n = static_cast<unsigned>(code->width);
  Gray img;
  // The margin is counted in modules on both sides: a code of 21 modules gives (21 + 8) * 8 = 232
  // pixels.
  img.width = img.height = (n + 2 * margin) * scale;
  img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 255);
  // The lowest bit of a module byte says whether it is dark. Dark ones become 8 x 8 black squares,
  // module (0, 0) covering pixels 32 to 39 both ways; the rest keeps the white fill.
  for (unsigned y = 0; y < n; ++y)
    for (unsigned x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1)
        for (unsigned dy = 0; dy < scale; ++dy)
          std::memset(&img.pixels[static_cast<std::size_t>((y + margin) * scale + dy) * img.width +
                                  (x + margin) * scale],
                      0, scale);
  return encode_png(img);
}

std::optional<std::string> read_qr(const std::string &bytes) {
  using namespace zbar;
  std::optional<Gray> img;
  // The format is judged by content, not by a declared type. Anything else leaves img empty and
  // ends in nullopt.
  if (bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0)
    img = decode_png(bytes);
  else if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8)
    img = decode_jpeg(bytes);
  if (!img) return std::nullopt;

  zbar_image_scanner_t *scanner = zbar_image_scanner_create();
  // Everything is switched off first and QR on afterwards; the other order would disable QR again.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t *zimg = zbar_image_create();
  zbar_image_set_format(zimg, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimg, img->width, img->height);
  // With no cleanup handler zbar does not free the pixels. They stay owned by img, which must
  // outlive zimg.
  zbar_image_set_data(zimg, img->pixels.data(), img->pixels.size(), nullptr);
  std::optional<std::string> text;
  if (zbar_scan_image(scanner, zimg) > 0) {
    const zbar_symbol_t *sym = zbar_image_first_symbol(zimg);
    // Copied by length before the image that holds the symbol is destroyed.
    if (sym) text = std::string(zbar_symbol_get_data(sym), zbar_symbol_get_data_length(sym));
  }
  zbar_image_destroy(zimg);
  zbar_image_scanner_destroy(scanner);
  return text;
}

std::optional<std::string> image_bytes_from_data_url(const std::string &text) {
  std::string b64 = text;
  // A data URL must name ";base64" before its comma: "data:image/png;base64,QUJD" gives "ABC".
  // Text without the "data:" prefix is decoded as a whole.
  if (text.rfind("data:", 0) == 0) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    if (text.substr(0, comma).find(";base64") == std::string::npos) return std::nullopt;
    b64 = text.substr(comma + 1);
  }
  return base64_decode(b64);
}

} // namespace backend
