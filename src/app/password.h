#pragma once
// The admin password dialog: one masked entry and "Login", one attempt per showing. The
// expected password is built afresh at the moment "Login" is pressed from the UTC clock: the day
// of the month as two digits, a fixed infix of three capital letters, the minute of the hour as
// two digits ("12VKA07" on the 12th at hh:07 UTC). It is never stored.
#include <QDateTime>
#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

class CPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kInfix = "VKA";
    static constexpr int kMaxEntry = 29; // characters of the entry that are compared

    using Clock = std::function<QDateTime()>; // the current time (UTC)

    explicit CPassword(QWidget* parent = nullptr, Clock clock = {});

    // The password expected at `utc`.
    static std::string ExpectedPassword(const QDateTime& utc);
    // True when `entered` equals the password of `utc` exactly (case and blanks count).
    static bool Matches(const std::string& entered, const QDateTime& utc);

    QLineEdit* Entry() const { return m_entry; }
    QPushButton* LoginButton() const { return m_login; }

private:
    void OnLogin();

    Clock m_clock;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_login = nullptr;
};
