#pragma once
// The CAN-Bus page: the panel's bus speed, termination and identifiers.
#include "app/tab_base_class.h"

class CCanBus : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "CAN-Bus";
    explicit CCanBus(const PageContext& context, QWidget* parent = nullptr);
};
