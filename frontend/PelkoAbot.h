// The about box: the product's emblem, name and version, and an OK button.
// Created hidden at start-up and shown modally by the main window's About.
#pragma once

#include "platform/vcl/Vcl.h"

class TAboutBox : public vcl::TForm {
public:
    explicit TAboutBox(rtl::TComponent* owner);

    vcl::TPanel* Panel1 = nullptr;
    vcl::TImage* ProgramIcon = nullptr;
    vcl::TLabel* ProductName = nullptr;
    vcl::TLabel* Version = nullptr;
    vcl::TLabel* Copyright = nullptr;
    vcl::TLabel* Comments = nullptr;
    vcl::TButton* OKButton = nullptr;

    void OKButtonClick(rtl::TObject* Sender);
};

extern TAboutBox* AboutBox;
