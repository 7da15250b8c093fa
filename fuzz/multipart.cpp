// The manifest endpoint's multipart answer: the boundary of the content type (the input's first
// line) and the parts of the body (the rest). Every part's body is bytes of the answer, and the
// signature parameter of its "expo-signature" header is a piece of that header's value.

#include "fuzz/check.hpp"
#include "ota/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view input = fuzz::text(data, size);
  const auto line_end = input.find('\n');
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  auto boundary = gui::boundary_of(content_type);
  if (!boundary) return 0;
  fuzz::require(content_type.find("boundary=") != std::string_view::npos, "a boundary comes from its parameter");
  if (boundary->empty()) return 0;
  for (const gui::MultipartPart& part : gui::split_multipart(body, *boundary)) {
    fuzz::require(body.find(part.body) != std::string_view::npos, "a part's body is bytes of the answer");
    for (const auto& [name, value] : part.headers) {
      fuzz::require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                    "a header is one line");
    }
    if (auto header = gui::find_part_header(part.headers)) {
      if (auto signature = gui::parse_signature_param(*header)) {
        fuzz::require(header->find(*signature) != std::string::npos, "the signature is a piece of its header");
      }
    }
  }
  return 0;
}
