// The window layer: the controls, forms and application object the window
// units use, each a thin owner of a Qt widget.
//
// This layer maps properties and events onto Qt and nothing more: no logic of
// the program lives here. Sizes and places are in pixels of the form's
// design (96 dpi); Qt scales them on high-density screens.
//
// Events fire as the program expects: synchronously, inside the call that
// causes them (an edit's OnChange also when code sets Text, a check box's
// OnClick whenever Checked changes, also from code). Every handler is called
// through Application->HandleException's guard: an error that escapes a
// handler is shown in an error box and the program goes on; no exception
// crosses Qt's event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/stores/RecordWriter.h"

class QEventLoop;
class QObject;
class QWidget;

namespace vcl {

using rtl::TComponent;
using rtl::TNotifyEvent;
using rtl::TObject;

// Key is the typed character: Enter 13, Esc 27, Backspace 8, printable
// ASCII characters as typed, Ctrl+letter as its control code (Ctrl+C is 3).
// Alt chords (accelerators), keys that type nothing and characters outside
// ASCII do not fire the event; the last are still typed. Setting Key to 0
// drops the keystroke; setting another printable character types that one
// instead.
using TKeyPressEvent = rtl::TMethod<void(TObject* Sender, char& Key)>;
// Index is the position of the value chosen in a menu's list of values.
using TChoiceEvent = rtl::TMethod<void(TObject* Sender, std::int32_t Index)>;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBevelCut { bvNone, bvLowered, bvRaised };
enum class TPosition { poDesigned, poScreenCenter };
enum class TFormBorderStyle { bsSizeable, bsDialog };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TButtonLayout { blGlyphLeft, blGlyphTop };
enum class TViewStyle { vsIcon, vsList, vsReport };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = rtl::TMethod<void(TObject* Sender, TCloseAction& Action)>;

// Colours as 0x00BBGGRR.
using TColor = std::uint32_t;
inline constexpr TColor clSilver = 0x00C0C0C0;
inline constexpr TColor clBtnFace = 0xFF000000;  // the desktop's own button face

inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// Font of a control. The family "MS Sans Serif" stands for the desktop's
// sans-serif face; Height is negative for a pixel height, as stored.
struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;
    bool Bold = false;
};

class TWinControl;
class TForm;
struct Internals;

class TControl : public TComponent {
public:
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    void SetBounds(int left, int top, int width, int height);

    // Aligned controls are laid out on every size change of their parent:
    // alTop ones stack from the top, alBottom ones from the bottom, then
    // alLeft and alRight, and alClient takes what is left. Within one kind
    // they keep the order of the bounds last set (Top for alTop, and so on),
    // equal places the order of creation.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool Visible() const;  // set to be shown, whether or not a parent is
    void SetVisible(bool visible);

    void SetFont(const TFont& font);
    const TFont& Font() const { return font_; }

    // Repaints the control at once, not at the next pass of the loop.
    void Refresh();

    // The name assistive technology reads out for the control. Controls
    // with a caption are named by it; the others (edits, lists, panels,
    // images) are given one here or by a label's FocusControl.
    void SetAccessibleName(std::string_view name);

    // The Qt widget behind the control (tests, accessibility).
    QWidget* Widget() const { return widget_; }

protected:
    // Takes ownership of `widget`; it is deleted with the control.
    TControl(TComponent* owner, QWidget* widget);

private:
    friend class TWinControl;
    friend class TForm;
    friend struct Internals;
    QWidget* widget_;
    TWinControl* parent_ = nullptr;
    TAlign align_ = TAlign::alNone;
    TFont font_;
    bool visible_ = true;
    bool enabled_ = true;
    bool ownFont_ = false;  // false: the font follows the parent's
    // The bounds last asked for by SetBounds; alignment keeps aligned
    // controls in the order of these places.
    int designLeft_ = 0;
    int designTop_ = 0;
    int designWidth_ = 0;
    int designHeight_ = 0;
    // What the outer size adds to the widget's size (a form's frame).
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    QObject* hook_ = nullptr;  // watches the widget's events; owned by it
};

class TWinControl : public TControl {
public:
    // Children that outlive their parent are taken off it first.
    ~TWinControl() override;

    // The place among the parent's windowed children in the Tab key's
    // order, 0 first; setting it moves the others up or down.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);

    int ClientWidth() const;
    int ClientHeight() const;

    bool Focused() const;
    void SetFocus();

    // Lays out aligned children again (called on every size change).
    void Realign();

protected:
    using TControl::TControl;

private:
    friend class TControl;
    friend struct Internals;
    std::vector<TControl*> children_;    // in creation order
    std::vector<TWinControl*> tabList_;  // windowed children in tab order
    int tabOrder_ = -1;
    int wantedTabOrder_ = -1;  // asked for before the control had a parent
    int lastWidth_ = -1;       // size at the last realignment
    int lastHeight_ = -1;
    bool realigning_ = false;
};

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
    void SetBevelInner(TBevelCut cut);
    void SetBevelOuter(TBevelCut cut);
    void SetCaption(std::string_view caption);
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    std::string Caption() const;
    // The label's width follows its caption unless it wraps words.
    void SetCaption(std::string_view caption);
    void SetWordWrap(bool wrap);
    // The control the label stands for: assistive technology reads the
    // caption as that control's name (unless it was given one) and relates
    // the two. Clicking the label does nothing.
    void SetFocusControl(TWinControl* control);

private:
    void FitWidth();
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    std::string Text() const;
    void SetText(std::string_view text);

    TNotifyEvent OnChange;
    TKeyPressEvent OnKeyPress;
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* owner);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    bool Checked() const;
    void SetChecked(bool checked);  // fires OnClick when the state changes

    TNotifyEvent OnClick;
};

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);
    std::string Caption() const;
    void SetCaption(std::string_view caption);  // "&" marks the Alt accelerator
    void SetFlat(bool flat);
    void SetLayout(TButtonLayout layout);
    // A strip of NumGlyphs images side by side (normal, disabled), from a Qt
    // resource path such as ":/glyphs/start.png".
    // Raises rtl::Exception when the picture cannot be read.
    void SetGlyph(const std::string& resourcePath, int numGlyphs);
    void Click();  // as a click of the user: nothing while disabled

    TNotifyEvent OnClick;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    void SetDefault(bool isDefault);  // Enter presses it
    bool Default() const { return default_; }
    void SetModalResult(int result);  // a click sets the form's ModalResult
    int ModalResult() const { return modalResult_; }
    void Click();

    TNotifyEvent OnClick;

private:
    bool default_ = false;
    int modalResult_ = mrNone;
};

class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    void SetStretch(bool stretch);
    // A vector (.svg) or bitmap picture from a Qt resource path, drawn to
    // the bounds when Stretch is set, else at its own size at the top left.
    // Raises rtl::Exception when the picture cannot be read.
    void SetPicture(const std::string& resourcePath);
};

// A list of lines, as the memo's Lines.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    virtual void Add(std::string_view line) = 0;
    virtual void Delete(int index) = 0;  // ERangeError-like rtl::Exception when out of range
    virtual void Clear() = 0;
    // Every line followed by "\n".
    virtual std::string Text() const;
};

// The lines live in compact storage of the memo's own; adding a line and
// deleting the last one cost the same however long the text is.
class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* owner);
    ~TMemo() override;
    TStrings& Lines();
    // The writer of the lines kept as records; it must outlive their use,
    // and null leaves them empty.
    void SetLineWriter(const stores::LineWriter* writer);
    // Adds a record's lines, as many as its writer gives (as Lines().Add of
    // each would), kept as the record until they are read.
    void AddRecord(std::uint32_t record);
    // Takes the record's lines off the end, as Lines().Delete of each would
    // (their texts read while the record is still what it was); false, and
    // nothing changed, when the last lines are not that record's.
    bool RemoveLastRecord(std::uint32_t record);
    // The record changes through `change()`: when its lines end the memo,
    // they become its writer's new ones in place, leaving the text, the
    // selection and what assistive technology hears as RemoveLastRecord
    // before the change and AddRecord after it would; otherwise its lines
    // are added at the end.
    template <class Fn>
    void ChangeRecord(std::uint32_t record, Fn&& change) {
        using F = std::remove_reference_t<Fn>;
        ChangeRecord(
            record, [](void* c) { (*static_cast<F*>(c))(); },
            const_cast<void*>(static_cast<const void*>(std::addressof(change))));
    }
    void ChangeRecord(std::uint32_t record, void (*change)(void*), void* context);
    void Clear();
    void SetColor(TColor color);
    void SetReadOnly(bool readOnly);
    void SetScrollBars(TScrollStyle style);
    void SetWordWrap(bool wrap);

    // Writes the lines to `path`, each followed by "\n", replacing the file
    // only once all of it is written (platform/vcl/Export.h). Raises
    // ESaveError with the reason. The context menu's "Save Log…" asks for
    // the name, then calls this.
    void SaveLog(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TListView;

// A handle to one row of a list view; valid until the list is cleared.
class TListItem {
public:
    TListItem() = default;
    explicit operator bool() const { return view_ != nullptr; }
    int Index() const { return row_; }
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    // The record of a row from TListItems::AddRecord changed: the row shows
    // its cells now; a row whose cells were set one by one since gets the
    // record's sub-items added, as SubItems().Add of each would.
    void RecordChanged(std::uint32_t record);

    class TSubItems {
    public:
        void Add(std::string_view text);
        int Count() const;
        std::string Strings(int index) const;

    private:
        friend class TListItem;
        TSubItems(TListView* view, int row) : view_(view), row_(row) {}
        TListView* view_;
        int row_;
    };
    TSubItems SubItems() const { return TSubItems(view_, row_); }

    friend bool operator==(const TListItem&, const TListItem&) = default;

private:
    friend class TListView;
    TListItem(TListView* view, int row) : view_(view), row_(row) {}
    TListView* view_ = nullptr;
    int row_ = -1;
};

class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;

    void AddColumn(std::string_view caption, int width);
    int ColumnCount() const;
    std::string ColumnCaption(int index) const;
    int ColumnWidth(int index) const;

    // Only the report style is drawn; the list is never edited in place, so
    // ReadOnly only records the setting.
    void SetViewStyle(TViewStyle style);
    void SetReadOnly(bool readOnly);
    void SetRowSelect(bool rowSelect);

    class TListItems {
    public:
        TListItem Add();  // appends an empty row
        // Appends a row kept as a record: its cells are the list's row
        // writer's (SetRowWriter), written when read.
        TListItem AddRecord(std::uint32_t record);
        void Clear();
        int Count() const;
        TListItem Item(int index) const;

    private:
        friend class TListView;
        explicit TListItems(TListView* view) : view_(view) {}
        TListView* view_;
    };
    TListItems Items() { return TListItems(this); }

    // The writer of the rows kept as records; it must outlive their use,
    // and null leaves them without cells.
    void SetRowWriter(const stores::RowWriter* writer);

    // Tab-separated text of the selected rows, one line a row, as Ctrl+C
    // copies it. Every line ends in "\n"; the columns come in their order.
    std::string SelectedText() const;

    // Writes the list to `path` as CSV, the column captions as the header
    // record, replacing the file only once all of it is written
    // (platform/vcl/Export.h). Raises ESaveError with the reason. The
    // context menu's "Save as CSV…" asks for the name, then calls this.
    void SaveAsCsv(const std::string& path);

    // Adds an entry to the context menu, below the list's own and a
    // separator, after those added before; it fires `onClick` when chosen.
    // `shortCut` is only shown beside the caption ("Ctrl+I"): the key itself
    // is bound by a TShortCut (platform/vcl/ShortCut.h).
    void AddMenuEntry(std::string_view caption, std::string_view shortCut, TNotifyEvent onClick);
    // Adds a submenu of `values` to the context menu, like an entry: the
    // value at `current()` checked, the submenu enabled while `enabled()`
    // says so; `onChoose` gets the index of the value chosen.
    void AddMenuChoice(std::string_view caption, const std::vector<std::string>& values,
                       const std::function<std::int32_t()>& current, std::function<bool()> enabled,
                       TChoiceEvent onChoose);

private:
    friend class TListItem;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(std::string_view caption);
    // Outer size, frame included; ClientWidth/Height are the inside.
    void SetClientWidth(int v);
    void SetClientHeight(int v);
    void SetPosition(TPosition position);
    void SetBorderStyle(TFormBorderStyle style);
    void SetActiveControl(TWinControl* control);
    TWinControl* ActiveControl() const;
    // Raises rtl::Exception when the picture cannot be read.
    void SetIcon(const std::string& resourcePath);

    // Fires OnResize the first time, then shows and activates the form,
    // centred on the screen for poScreenCenter, focus on ActiveControl.
    void Show();
    // The same, the form first moved beside `other` (to its right, below it,
    // left or above, wherever the screen's available area has the most
    // room) and cut to fit there; the first time only, after that it opens
    // where the user left it.
    void ShowBeside(const TForm& other);
    // Hides the form after OnClose; closing the main form ends the program
    // once control is back in the application's loop.
    void Close();
    // Frees the form once no handler of it is running and control is back in
    // the application's own loop (never from inside ProcessMessages).
    void Release();
    // Runs a nested loop until ModalResult becomes non-zero; returns it.
    // Closing the form (Close or its close box) gives mrCancel, and so does
    // Application->Terminate. OnClose fires as the loop ends; caNone there
    // keeps the form open.
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

    TNotifyEvent OnActivate;
    // Fires on every change of size once the form has been shown, and when
    // it is shown the first time. A handler may set Width and Height; a
    // size it enlarges from inside the handler also becomes the window's
    // minimum, so the desktop stops offering smaller sizes.
    TNotifyEvent OnResize;
    TCloseEvent OnClose;

private:
    friend struct Internals;
    int modalResult_ = mrNone;
    TPosition position_ = TPosition::poDesigned;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TWinControl* activeControl_ = nullptr;
    QEventLoop* modalLoop_ = nullptr;  // while ShowModal runs
    bool shownOnce_ = false;
    int resizeDepth_ = 0;  // OnResize handlers now running
};

class TApplication : public TComponent {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize();

    // Creates a form owned by the application. `reference` is assigned before
    // the form's constructor runs and reset if the constructor raises. The
    // first form created becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        try {
            new (memory) T(this);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        FormCreated(reference);
    }

    // Shows the main form and runs the loop until it has closed.
    void Run();
    // Dispatches every waiting event and posted message; never waits.
    void ProcessMessages();
    // Waits for the next event or posted message, then dispatches what waits.
    void HandleMessage();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // From now on SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, the
    // terminal closed) end the program as the main form's close box does:
    // open menus and dialogs are ended, an echo's wait ends at once, the run
    // stops and Run returns. A save under way finishes first. Until the
    // application object goes, then the handlers before are back. False,
    // and the signals left as they were, when no pipe can be had for it.
    bool CloseOnEndSignals();
    TForm* MainForm() const { return mainForm_; }

    // The caption of message and error boxes: the binary's name, as Qt reads
    // it, unless the program sets its own.
    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }

    // The standard handler: shows the error's text in an error box.
    void HandleException(const std::exception& error);
    // The same box, with `detail` behind its details button.
    void HandleException(const std::exception& error, const std::string& detail);
    void HandleUnknownException();

private:
    friend struct Internals;
    void FormCreated(TForm* form);
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    std::string title_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// A modal box with the text and an OK button; returns when it is closed.
void ShowMessage(std::string_view text);

}  // namespace vcl
