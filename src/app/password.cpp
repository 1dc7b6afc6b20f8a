/*
 * Shows the admin password dialog and checks one entry when Login is pressed. A match ends the
 * dialog accepted, anything else rejected. The expected text comes from the clock given, or from
 * the current UTC time when none is, so a fixed clock can pin the moment checked.
 */
#include "app/password.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cstdio>

CPassword::CPassword(QWidget* parent, Clock clock) : QDialog(parent), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    setWindowTitle(QStringLiteral("Admin Password"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral("WARNING THIS IS FOR VKT USE ONLY!\n\nPlease enter the administrator password"), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    m_entry = new QLineEdit(this);
    m_entry->setEchoMode(QLineEdit::Password);
    // The entry is limited to the same length as the compared prefix.
    m_entry->setMaxLength(kMaxEntry);
    m_entry->setAccessibleName(QStringLiteral("Administrator password"));
    layout->addWidget(m_entry);
    m_login = new QPushButton(QStringLiteral("Login"), this);
    m_login->setDefault(true);
    m_login->setAutoDefault(true);
    layout->addWidget(m_login, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_login, &QPushButton::clicked, this, &CPassword::OnLogin);
    m_entry->setFocus();
}

std::string CPassword::ExpectedPassword(const QDateTime& time)
{
    // Converted first, so a local time and the same instant in UTC give the same password.
    const QDateTime utc = time.toUTC();
    char text[16];
    // Two digits, three letters, two digits and the terminator need 8 of the 16 bytes; the 5th at
    // 09:03 UTC gives "05VKA03".
    std::snprintf(text, sizeof text, "%02d%s%02d", utc.date().day(), kInfix, utc.time().minute());
    return text;
}

bool CPassword::Matches(const std::string& entered, const QDateTime& utc)
{
    // Only the first kMaxEntry characters are compared; since the expected text has 7, any longer
    // entry still fails.
    return entered.substr(0, kMaxEntry) == ExpectedPassword(utc);
}

void CPassword::OnLogin()
{
    const bool ok = Matches(m_entry->text().toStdString(), m_clock());
    // Either way the dialog closes, so each showing allows one attempt.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}
