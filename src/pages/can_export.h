#pragma once
// The CAN-Bus Export page: the eight export messages.
#include "app/tab_base_class.h"

class CCanExport : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "CAN-Bus Export";
    explicit CCanExport(const PageContext& context, QWidget* parent = nullptr);
};
