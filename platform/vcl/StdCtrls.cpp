// The simple controls: panel, label, edit, check box, speed button, push
// button and image, each a Qt widget with its properties and events mapped.
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>

#include <memory>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/SingleLine.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

namespace {

class PanelWidget : public QWidget {
public:
    PanelWidget() { setAutoFillBackground(true); }

    TBevelCut inner = TBevelCut::bvNone;
    TBevelCut outer = TBevelCut::bvRaised;
    QString caption;

    int Inset() const { return (inner != TBevelCut::bvNone ? 1 : 0) + (outer != TBevelCut::bvNone ? 1 : 0); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect r = rect();
        // One-pixel bevels, outer first: a raised edge is light at the top
        // and left and dark at the bottom and right, a lowered one the
        // other way round.
        auto bevel = [&](TBevelCut cut) {
            if (cut == TBevelCut::bvNone || r.width() < 2 || r.height() < 2) return;
            const QColor light = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            const bool raised = cut == TBevelCut::bvRaised;
            painter.setPen(raised ? light : dark);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(raised ? dark : light);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            r.adjust(1, 1, -1, -1);
        };
        bevel(outer);
        bevel(inner);
        if (!caption.isEmpty()) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(r, Qt::AlignCenter, caption);
        }
    }
};

// The character a key press types, as the key-press event hands it on;
// false for keys that type none (arrows, function keys, Alt chords) and for
// characters outside ASCII.
bool TypedCharacter(const QKeyEvent* event, char& key) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods & (Qt::ControlModifier | Qt::AltModifier)) return false;
            key = 13;
            return true;
        case Qt::Key_Escape: key = 27; return true;
        case Qt::Key_Backspace: key = 8; return true;
        default: break;
    }
    // Alt chords are accelerators, not typing.
    if (mods & Qt::AltModifier) return false;
    if (mods & Qt::ControlModifier) {
        // Ctrl+letter types its control code, whether or not the desktop
        // already put it in the text.
        const int k = event->key();
        if (k >= Qt::Key_A && k <= Qt::Key_Z) {
            key = static_cast<char>(k - Qt::Key_A + 1);
            return true;
        }
    }
    const QString text = event->text();
    if (text.size() != 1) return false;
    const char16_t c = text.at(0).unicode();
    if (c == 0 || c >= 127) return false;
    key = static_cast<char>(c);
    return true;
}

// A single-line edit: text with a line break or a control character in it
// is cleaned as it comes in (SingleLineValidator), whichever way it comes.
// The paste keys and the menu's Paste clean the clipboard's text before it
// comes in: text the validator has to rewrite starts a new undo history,
// and a paste should be a step the user can undo.
class EditWidget : public QLineEdit {
public:
    explicit EditWidget(TEdit* edit) : edit_(edit) { setValidator(new SingleLineValidator(this)); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        char key = 0;
        if (!TypedCharacter(event, key)) {
            PassOn(event);
            return;
        }
        const char typed = key;
        QPointer<EditWidget> self(this);
        Guarded(edit_->OnKeyPress, edit_, key);
        if (!self) return;
        if (key == typed) {
            PassOn(event);
            return;
        }
        // The handler swallowed the key or typed another one instead.
        event->accept();
        if (key >= 32 && key < 127 && !isReadOnly()) insert(QString(QChar(key)));
    }

    // The standard menu, its Paste going through PasteLine. The item is
    // found by its text, translated as QLineEdit translates it.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        const QString paste = QLineEdit::tr("&Paste");
        for (QAction* action : menu->actions()) {
            if (action->text().section(QLatin1Char('\t'), 0, 0) != paste) continue;
            QObject::disconnect(action, &QAction::triggered, this, nullptr);
            QObject::connect(action, &QAction::triggered, this, [this] { PasteLine(); });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    void PassOn(QKeyEvent* event) {
        if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
            event->accept();
            PasteLine();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    // What QLineEdit's paste does, with the text cut to one line first.
    void PasteLine() {
        const QString text = SingleLine(QGuiApplication::clipboard()->text());
        if (text.isEmpty() && !hasSelectedText()) return;
        insert(text);
    }

    TEdit* edit_;
};

class SpeedButtonWidget : public QToolButton {
public:
    SpeedButtonWidget() {
        // Speed buttons never take the focus: pressing one leaves it where
        // the user was typing.
        setFocusPolicy(Qt::NoFocus);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }

protected:
    bool event(QEvent* event) override {
        // The accelerator clicks at once, not after Qt's animated click.
        // The only shortcut a tool button holds is its caption's mnemonic.
        if (event->type() == QEvent::Shortcut) {
            if (!static_cast<QShortcutEvent*>(event)->isAmbiguous() && isEnabled()) click();
            return true;
        }
        return QToolButton::event(event);
    }
};

class ImageWidget : public QWidget {
public:
    bool stretch = false;
    std::unique_ptr<QSvgRenderer> vector;
    QPixmap bitmap;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (vector) {
            const QRectF target = stretch ? QRectF(rect()) : QRectF(QPointF(0, 0), vector->defaultSize());
            vector->render(&painter, target);
        } else if (!bitmap.isNull()) {
            if (stretch)
                painter.drawPixmap(rect(), bitmap);
            else
                painter.drawPixmap(0, 0, bitmap);
        }
    }
};

PanelWidget* PanelOf(const TPanel* panel) { return static_cast<PanelWidget*>(panel->Widget()); }

QImage ReadImage(const std::string& path, const char* what) {
    QImageReader reader(ToQString(path));
    QImage image = reader.read();
    if (image.isNull())
        throw rtl::Exception(std::string("Cannot read the ") + what + " " + path + ": " +
                             ToStd(reader.errorString()));
    return image;
}

}  // namespace

int Internals::AlignInset(const TWinControl* control) {
    if (const auto* panel = dynamic_cast<const TPanel*>(control)) return PanelOf(panel)->Inset();
    return 0;
}

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new PanelWidget) { SetBounds(0, 0, 185, 41); }

void TPanel::SetBevelInner(TBevelCut cut) {
    PanelOf(this)->inner = cut;
    Widget()->update();
    Realign();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
    PanelOf(this)->outer = cut;
    Widget()->update();
    Realign();
}

void TPanel::SetCaption(std::string_view caption) {
    PanelOf(this)->caption = ToQString(caption);
    Widget()->update();
}

// ---------------------------------------------------------------- TLabel

namespace {
QLabel* LabelOf(const TLabel* label) { return static_cast<QLabel*>(label->Widget()); }
}  // namespace

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel) {
    QLabel* label = LabelOf(this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetBounds(0, 0, 65, 13);
}

std::string TLabel::Caption() const { return ToStd(LabelOf(this)->text()); }
void TLabel::SetCaption(std::string_view caption) {
    LabelOf(this)->setText(ToQString(caption));
    FitWidth();
}
void TLabel::SetWordWrap(bool wrap) {
    LabelOf(this)->setWordWrap(wrap);
    FitWidth();
}

// Qt's buddy gives the relation; the name is copied, without an
// accelerator's "&", because not every accessible kind of widget looks for
// its buddy's text.
void TLabel::SetFocusControl(TWinControl* control) {
    QLabel* label = LabelOf(this);
    label->setBuddy(control ? control->Widget() : nullptr);
    if (!control || !control->Widget()->accessibleName().isEmpty()) return;
    QString name = label->text();
    name.replace(QLatin1String("&&"), QChar(0x1));
    name.remove(QLatin1Char('&'));
    name.replace(QChar(0x1), QLatin1Char('&'));
    control->Widget()->setAccessibleName(name);
}

// A label sizes itself to its caption, so text in a face wider than the
// narrow face the forms were laid out for is not cut off. A word-wrapping label
// keeps its width and wraps inside it.
void TLabel::FitWidth() {
    const QLabel* label = LabelOf(this);
    if (label->wordWrap()) return;
    SetWidth(label->fontMetrics().horizontalAdvance(label->text()));
}

// ---------------------------------------------------------------- TEdit

namespace {
QLineEdit* EditOf(const TEdit* edit) { return static_cast<QLineEdit*>(edit->Widget()); }
}  // namespace

TEdit::TEdit(TComponent* owner) : TWinControl(owner, new EditWidget(this)) {
    QLineEdit* line = EditOf(this);
    // Every change of the text, typed or set by code; setting the text it
    // already has changes nothing and fires nothing. That holds too when
    // what came in was cleaned back to the text there was.
    QObject::connect(line, &QLineEdit::textChanged, line,
                     [this, shown = QString()](const QString& text) mutable {
                         if (text == shown) return;
                         shown = text;
                         Guarded(OnChange, this);
                     });
    SetBounds(0, 0, 121, 21);
}

std::string TEdit::Text() const { return ToStd(EditOf(this)->text()); }
void TEdit::SetText(std::string_view text) { EditOf(this)->setText(ToQString(text)); }

// ---------------------------------------------------------------- TCheckBox

namespace {
QCheckBox* CheckOf(const TCheckBox* box) { return static_cast<QCheckBox*>(box->Widget()); }
}  // namespace

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner, new QCheckBox) {
    QCheckBox* box = CheckOf(this);
    // toggled comes for clicks and for setChecked alike, once per change.
    QObject::connect(box, &QCheckBox::toggled, box, [this] { Guarded(OnClick, this); });
    SetBounds(0, 0, 97, 17);
}

std::string TCheckBox::Caption() const { return ToStd(CheckOf(this)->text()); }
void TCheckBox::SetCaption(std::string_view caption) { CheckOf(this)->setText(ToQString(caption)); }
bool TCheckBox::Checked() const { return CheckOf(this)->isChecked(); }
void TCheckBox::SetChecked(bool checked) { CheckOf(this)->setChecked(checked); }

// ---------------------------------------------------------------- TSpeedButton

namespace {
QToolButton* ToolOf(const TSpeedButton* button) { return static_cast<QToolButton*>(button->Widget()); }
}  // namespace

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new SpeedButtonWidget) {
    QToolButton* button = ToolOf(this);
    QObject::connect(button, &QToolButton::clicked, button, [this] { Guarded(OnClick, this); });
    SetBounds(0, 0, 23, 22);
}

std::string TSpeedButton::Caption() const { return ToStd(ToolOf(this)->text()); }
// The button's text takes "&" as its mnemonic, which Qt turns into the
// Alt+letter shortcut.
void TSpeedButton::SetCaption(std::string_view caption) { ToolOf(this)->setText(ToQString(caption)); }
void TSpeedButton::SetFlat(bool flat) { ToolOf(this)->setAutoRaise(flat); }

void TSpeedButton::SetLayout(TButtonLayout layout) {
    ToolOf(this)->setToolButtonStyle(layout == TButtonLayout::blGlyphTop ? Qt::ToolButtonTextUnderIcon
                                                                         : Qt::ToolButtonTextBesideIcon);
}

namespace {

// Cuts a glyph strip into its images (normal, disabled) and adds them to the
// icon.
void AddGlyphImages(QIcon& icon, QImage strip, int count) {
    const int width = strip.width() / count;
    // Pictures without an alpha channel are drawn with the colour of their
    // bottom-left pixel left out, the usual rule for such glyph strips.
    if (!strip.hasAlphaChannel()) {
        const QRgb key = strip.pixel(0, strip.height() - 1);
        strip = strip.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < strip.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
            for (int x = 0; x < strip.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
        }
    }
    // The first image is the normal look, the second the disabled one.
    icon.addPixmap(QPixmap::fromImage(strip.copy(0, 0, width, strip.height())), QIcon::Normal);
    if (count >= 2)
        icon.addPixmap(QPixmap::fromImage(strip.copy(width, 0, width, strip.height())), QIcon::Disabled);
}

}  // namespace

void TSpeedButton::SetGlyph(const std::string& resourcePath, int numGlyphs) {
    const QImage strip = ReadImage(resourcePath, "glyph");
    const int count = std::max(1, numGlyphs);
    const int width = strip.width() / count;
    if (width <= 0) throw rtl::Exception("The glyph " + resourcePath + " is narrower than its images");
    QIcon icon;
    AddGlyphImages(icon, strip, count);
    // A vector strip is drawn once more at twice its size. The icon hands out
    // the image that fits the screen, so on a 2x display the glyphs are
    // drawn sharp, not enlarged.
    QImageReader reader(ToQString(resourcePath));
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(strip.size() * 2);
        const QImage larger = reader.read();
        if (!larger.isNull()) AddGlyphImages(icon, larger, count);
    }
    ToolOf(this)->setIcon(icon);
    ToolOf(this)->setIconSize(QSize(width, strip.height()));
}

void TSpeedButton::Click() { ToolOf(this)->click(); }

// ---------------------------------------------------------------- TButton

namespace {
QPushButton* PushOf(const TButton* button) { return static_cast<QPushButton*>(button->Widget()); }
}  // namespace

TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton) {
    QPushButton* button = PushOf(this);
    // Enter on a focused button presses it; Enter elsewhere on the form
    // presses the default button (FormWidget).
    button->setAutoDefault(true);
    QObject::connect(button, &QPushButton::clicked, button, [this] { Internals::ButtonClicked(this); });
    SetBounds(0, 0, 75, 25);
}

std::string TButton::Caption() const { return ToStd(PushOf(this)->text()); }
void TButton::SetCaption(std::string_view caption) { PushOf(this)->setText(ToQString(caption)); }

void TButton::SetDefault(bool isDefault) {
    default_ = isDefault;
    PushOf(this)->setDefault(isDefault);
}

void TButton::SetModalResult(int result) { modalResult_ = result; }
void TButton::Click() { PushOf(this)->click(); }

// ---------------------------------------------------------------- TImage

namespace {
ImageWidget* ImageOf(const TImage* image) { return static_cast<ImageWidget*>(image->Widget()); }
}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner, new ImageWidget) { SetBounds(0, 0, 105, 105); }

void TImage::SetStretch(bool stretch) {
    ImageOf(this)->stretch = stretch;
    Widget()->update();
}

void TImage::SetPicture(const std::string& resourcePath) {
    ImageWidget* w = ImageOf(this);
    const QString path = ToQString(resourcePath);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (!renderer->isValid()) throw rtl::Exception("Cannot read the picture " + resourcePath);
        w->vector = std::move(renderer);
        w->bitmap = QPixmap();
    } else {
        w->bitmap = QPixmap::fromImage(ReadImage(resourcePath, "picture"));
        w->vector.reset();
    }
    w->update();
}

}  // namespace vcl
