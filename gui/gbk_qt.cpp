#include "gui/gbk_qt.h"

#include "codec/charset.h"

namespace drelk::gui {

namespace {

// Decodes text that the fast path found faulty: character by character, with U+FFFD for every
// byte that does not start a character iconv accepts.
QString DecodeSlowly(std::string_view gbk) {
  QString out;
  out.reserve(static_cast<qsizetype>(gbk.size()));
  size_t i = 0;
  while (i < gbk.size()) {
    // Take the longest run of plain ASCII at once.
    size_t start = i;
    while (i < gbk.size() && static_cast<unsigned char>(gbk[i]) < 0x80) ++i;
    if (i > start)
      out += QString::fromLatin1(gbk.data() + start, static_cast<qsizetype>(i - start));
    if (i >= gbk.size()) break;
    size_t len = GbkPairWidth(gbk, i);
    ConvertReport report;
    std::string utf8 = ConvertCharset(gbk.substr(i, len), "gbk", "utf-8", &report);
    if (report.invalidBytes || utf8.empty()) {
      out += QChar(QChar::ReplacementCharacter);
      i += 1;  // the next byte may start a valid character of its own
    } else {
      out += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      i += len;
    }
  }
  return out;
}

}  // namespace

QString FromGbk(std::string_view gbk) {
  if (gbk.empty()) return QString();
  ConvertReport report;
  std::string utf8 = ConvertCharset(gbk, "gbk", "utf-8", &report);
  if (report.invalidBytes == 0 && !report.unknownCharset)
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return DecodeSlowly(gbk);
}

Text ToGbk(const QString& text) {
  if (text.isEmpty()) return Text();
  QByteArray utf8 = text.toUtf8();
  return TextOf(ConvertCharset(std::string_view(utf8.constData(), utf8.size()), "utf-8", "gbk"));
}

QString FromGbkLines(std::string_view gbk) {
  QString text = FromGbk(gbk);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

Text ToGbkLines(const QString& text) {
  QString crlf = text;
  crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  crlf.replace(QChar(u'\n'), QStringLiteral("\r\n"));
  return ToGbk(crlf);
}

}  // namespace drelk::gui
