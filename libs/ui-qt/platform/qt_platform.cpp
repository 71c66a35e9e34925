#include "ui-qt/platform/qt_platform.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QUrl>

namespace marvek::ui_qt {

namespace {

const QString kPng = QStringLiteral("image/png");

}  // namespace

QtBackgroundExecutor::QtBackgroundExecutor() {
  pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

QtBackgroundExecutor::~QtBackgroundExecutor() {
  pool_.clear();
  pool_.waitForDone();
}

void QtBackgroundExecutor::post(std::function<void()> work) { pool_.start(std::move(work)); }

void QtPlatform::write_clipboard(ui::ClipboardItem item) {
  if (!item.text && !item.png) return;
  auto* mime = new QMimeData;
  if (item.text) mime->setText(QString::fromStdString(*item.text));
  if (item.png) {
    mime->setData(kPng, QByteArray(reinterpret_cast<const char*>(item.png->data()),
                                   static_cast<qsizetype>(item.png->size())));
  }
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

std::optional<ui::ClipboardItem> QtPlatform::read_clipboard() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (mime == nullptr) return std::nullopt;
  ui::ClipboardItem item;
  if (mime->hasText()) {
    item.text = mime->text().toStdString();
  } else if (mime->hasHtml()) {
    // A copy that offers only HTML is pasted as its text: nothing at all came in.
    QString plain = QTextDocumentFragment::fromHtml(mime->html()).toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);  // what stood for its pictures
    plain.replace(QChar::Nbsp, QLatin1Char(' '));
    if (!plain.isEmpty()) item.text = plain.toStdString();
  }
  if (mime->hasFormat(kPng)) {
    const QByteArray bytes = mime->data(kPng);
    item.png = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  } else if (mime->hasImage()) {
    // Another format of image: hand it on as PNG.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.isNull() && image.save(&buffer, "PNG")) {
      item.png = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
  }
  if (!item.text && !item.png) return std::nullopt;
  return item;
}

bool QtPlatform::has_primary_selection() const {
  return QGuiApplication::clipboard()->supportsSelection();
}

void QtPlatform::write_primary(std::string text) {
  if (!has_primary_selection()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Selection);
}

std::optional<std::string> QtPlatform::read_primary() {
  if (!has_primary_selection()) return std::nullopt;
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
  if (mime == nullptr || !mime->hasText()) return std::nullopt;
  return mime->text().toStdString();
}

// No picker in QtGui: the sender goes with the call, which answers "went away without an
// answer".
void QtPlatform::prompt_for_paths(const ui::OpenPickerOptions&, ui::PathsSender) {}

void QtPlatform::prompt_for_new_path(const ui::SavePickerOptions&, ui::PathSender) {}

std::optional<QUrl> url_to_open(std::string_view url) {
  // The tolerant parser encodes a lone "%", but then every other "%" as well, which would break
  // the escapes beside it: a lone one is encoded first.
  QByteArray text;
  text.reserve(static_cast<qsizetype>(url.size()));
  const auto hex = [&](std::size_t i) {
    const char c = i < url.size() ? url[i] : '\0';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    text.append(url[i]);
    if (url[i] == '%' && !(hex(i + 1) && hex(i + 2))) text.append("25");
  }
  QUrl u(QString::fromUtf8(text), QUrl::TolerantMode);
  if (!u.isValid() || u.scheme().isEmpty()) return std::nullopt;
  return u;
}

bool QtPlatform::open_url(std::string_view url) {
  const std::optional<QUrl> u = url_to_open(url);
  return u && QDesktopServices::openUrl(*u);
}

}  // namespace marvek::ui_qt
