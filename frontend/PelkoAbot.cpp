/*
 * Builds the about box entirely in code: the constructor creates a bevelled panel with the picture
 * and four text labels, then an OK button below it. Every control is owned by the form, while its
 * parent decides where it shows and what its coordinates are measured from. The button's handler
 * sets the form's modal result.
 */
#include "frontend/PelkoAbot.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(rtl::TComponent* owner) : vcl::TForm(owner) {
    SetName("AboutBox");
    SetCaption("About Vantrel Version 1.0");
    SetBorderStyle(vcl::TFormBorderStyle::bsDialog);
    SetClientWidth(298);
    SetClientHeight(213);
    SetPosition(vcl::TPosition::poScreenCenter);
    SetFont(vcl::TFont{"MS Sans Serif", -11, false});

    // Spans x 8 to 289 of the 298 client width and y 8 to 169, which leaves the button's row at
    // 180 clear.
    Panel1 = new vcl::TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(8, 8, 281, 161);
    Panel1->SetBevelInner(vcl::TBevelCut::bvRaised);
    Panel1->SetBevelOuter(vcl::TBevelCut::bvLowered);
    Panel1->SetTabOrder(0);

    ProgramIcon = new vcl::TImage(this);
    ProgramIcon->SetName("ProgramIcon");
    ProgramIcon->SetParent(Panel1);
    ProgramIcon->SetBounds(8, 8, 105, 89);
    ProgramIcon->SetStretch(true);
    ProgramIcon->SetPicture(":/vantrel/emblem.svg");
    // For assistive technology; neither has a caption.
    Panel1->SetAccessibleName("About Vantrel");
    ProgramIcon->SetAccessibleName("Vantrel emblem");

    // Takes the field by reference, so the new label lands in the member itself. Positions are
    // relative to Panel1, which must therefore exist before the first call.
    const auto label = [this](vcl::TLabel*& l, const char* name, int left, int top, int width, int height,
                              const char* caption, const vcl::TFont& font, bool wordWrap = false) {
        l = new vcl::TLabel(this);
        l->SetName(name);
        l->SetParent(Panel1);
        l->SetBounds(left, top, width, height);
        l->SetFont(font);
        // Before the caption: a word-wrapping label keeps its width.
        l->SetWordWrap(wordWrap);
        l->SetCaption(caption);
    };
    const vcl::TFont title{"MS Sans Serif", -16, true};
    label(ProductName, "ProductName", 124, 31, 147, 20, "VANTREL", title);
    label(Version, "Version", 140, 53, 102, 20, "Version : 1.0", title);
    label(Copyright, "Copyright", 33, 105, 214, 13, "Copyright \xC2\xA9 2026 the Vantrel developers",
          vcl::TFont{"MS Sans Serif", -11, false});
    label(Comments, "Comments", 33, 128, 211, 16, "vantrel.example.org",
          vcl::TFont{"MS Sans Serif", -13, true}, true);

    OKButton = new vcl::TButton(this);
    OKButton->SetName("OKButton");
    OKButton->SetParent(this);
    // Centred: 111 pixels free on the left, 298 - 186 = 112 on the right.
    OKButton->SetBounds(111, 180, 75, 25);
    OKButton->SetCaption("OK");
    OKButton->SetDefault(true);
    OKButton->SetModalResult(vcl::mrOk);
    OKButton->SetTabOrder(1);
    OKButton->OnClick = rtl::TNotifyEvent::Of<&TAboutBox::OKButtonClick>(this);
}

void TAboutBox::OKButtonClick(rtl::TObject*) { SetModalResult(vcl::mrOk); }
