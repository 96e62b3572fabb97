#include "pipeline/detect_mode.h"

#include "codec/charset.h"
#include "pipeline/decode_stages.h"

namespace drelk {

Text DecodeParameterValue(std::string_view value, CipherMode mode, std::string_view password) {
  std::vector<Stage> stages = DecodeStages(StageDirection::Request, value, mode, password);
  return stages.size() > 2 ? stages[2].text : Text();
}

bool LooksLikeParameterString(std::string_view parameters) {
  if (parameters.empty() || parameters.front() != '&') return false;
  if (FindInvalidGbk(parameters) != std::string_view::npos) return false;
  for (const Text& pair : Split(parameters, "&"))
    if (pair.rfind("api=", 0) == 0) return true;
  return false;
}

std::optional<DetectedMode> DetectMode(std::string_view value, std::string_view password) {
  for (CipherMode mode :
       {CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4, CipherMode::Des}) {
    Text parameters = DecodeParameterValue(value, mode, password);
    if (LooksLikeParameterString(parameters)) return DetectedMode{mode, std::move(parameters)};
  }
  return std::nullopt;
}

}  // namespace drelk
