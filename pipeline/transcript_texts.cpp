#include "pipeline/transcript_texts.h"

#include "codec/charset.h"

namespace drelk {

const TranscriptTexts& TranscriptTextsGbk() {
  static const TranscriptTexts texts;
  return texts;
}

}  // namespace drelk
