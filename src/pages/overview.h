#pragma once
// The Overview page: panel name and type, serial number and hardware version, checksums.
#include "app/tab_base_class.h"

class COverview : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Overview";
    explicit COverview(const PageContext& context, QWidget* parent = nullptr);
};
