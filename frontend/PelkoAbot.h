// The about box: the product's emblem, name and version, and an OK button.
// Created hidden at start-up and shown modally by the main window's About.
#pragma once

#include "platform/vcl/Vcl.h"

class TAboutBox : public vcl::TForm {
public:
    explicit TAboutBox(rtl::TComponent* owner);

    vcl::TPanel* Panel1;
    vcl::TImage* ProgramIcon;
    vcl::TLabel* ProductName;
    vcl::TLabel* Version;
    vcl::TLabel* Copyright;
    vcl::TLabel* Comments;
    vcl::TButton* OKButton;

    void OKButtonClick(rtl::TObject* Sender);
};

extern TAboutBox* AboutBox;
