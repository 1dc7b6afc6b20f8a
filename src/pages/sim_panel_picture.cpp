/*
 * Draws the simulated panel's switches as clickable tiles and keeps them in step with a CSimPanel.
 * Each CSimSwitchTile paints its number, two LEDs, position and name, and turns left-button
 * presses and releases into pressed and released signals. CSimPanelPicture forwards those signals
 * to the attached panel. Attach installs an observer that, on the panel's worker thread, queues at
 * most one Refresh on the picture's thread through a shared atomic flag; Refresh then pushes the
 * panel's view into the tiles, the export label and the status line. ShowSimulatedPanelsIn wraps
 * an adapter factory so that a simulated adapter attaches its panel once started, and any other
 * adapter detaches and hides the picture.
 */
#include "pages/sim_panel_picture.h"

#include "sim/sim_panel.h"
#include "sim/sim_panel_adapter.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Tiles fill the grid five to a row: tile n goes to row n / 5, column n % 5, so index 12 sits in
// row 2, column 2.
constexpr int kColumns = 5;

} // namespace

CSimSwitchTile::CSimSwitchTile(int index, QWidget* parent) : QWidget(parent), m_index(index)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Object names are one-based: the tile of index 0 is "simSwitch1".
    setObjectName(QStringLiteral("simSwitch%1").arg(index + 1));
}

// Wide enough for a sample top line plus 20 px, but never under 112 px. Tall enough for two text
// lines (number, LEDs and position, then the name) plus 18 px of padding.
QSize CSimSwitchTile::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::max(112, metrics.horizontalAdvance(QStringLiteral("Switch  num  00")) + 20),
            2 * metrics.height() + 18};
}

// Repaints and rebuilds the tooltip only when something differs, so a Refresh that pushes an
// unchanged view to every tile costs no painting. The tooltip reads "Switch 3: name", or just
// "Switch 3" when the name is empty.
void CSimSwitchTile::Show(const std::string& name, int position, bool green, bool red)
{
    const QString text = QString::fromLatin1(name.c_str());
    if (text == m_name && position == m_position && green == m_green && red == m_red)
        return;
    m_name = text;
    m_position = position;
    m_green = green;
    m_red = red;
    setToolTip(QStringLiteral("Switch %1%2").arg(m_index + 1).arg(m_name.isEmpty() ? QString() : ": " + m_name));
    update();
}

void CSimSwitchTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(2, 2, -2, -2);
    const bool enabled = isEnabled();
    // The face is grey while disabled and darker while held, and the outline darkens while held
    // too.
    const QColor face = !enabled ? QColor(70, 70, 70) : (m_down ? QColor(35, 35, 40) : QColor(52, 54, 60));
    painter.setPen(QPen(m_down ? QColor(20, 20, 20) : QColor(110, 110, 120), 1.5));
    painter.setBrush(face);
    painter.drawRoundedRect(body, 8, 8);

    // Top line: the switch number, its two LEDs and its position; below it the name.
    const QFontMetrics metrics(font());
    const qreal lineHeight = metrics.height();
    const QRectF top(body.left() + 6, body.top() + 4, body.width() - 12, lineHeight);
    const qreal ledY = top.center().y();
    // A lit LED first gets a glow of radius 10 that fades from alpha 170 to transparent. The 5 px
    // LED is then drawn over it, with a black rim, in the lit or dark colour.
    const auto led = [&](qreal x, const QColor& lit, const QColor& dark, bool on) {
        if (on) {
            QRadialGradient glow(QPointF(x, ledY), 10);
            glow.setColorAt(0, QColor(lit.red(), lit.green(), lit.blue(), 170));
            glow.setColorAt(1, QColor(lit.red(), lit.green(), lit.blue(), 0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(glow);
            painter.drawEllipse(QPointF(x, ledY), 10, 10);
        }
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(on ? lit : dark);
        painter.drawEllipse(QPointF(x, ledY), 5, 5);
    };
    // The green LED sits 9 px left of the tile's centre and the red one 9 px right of it.
    led(body.center().x() - 9, QColor(40, 255, 40), QColor(25, 70, 25), m_green);
    led(body.center().x() + 9, QColor(255, 50, 40), QColor(80, 25, 25), m_red);
    painter.setPen(enabled ? QColor(170, 200, 255) : QColor(130, 130, 130));
    // The number is one-based and padded to two digits: index 4 shows "05".
    painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1").arg(m_index + 1, 2, 10, QChar('0')));
    painter.drawText(top, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Pos %1").arg(m_position));

    const QRectF nameRect(body.left() + 4, top.bottom() + 4, body.width() - 8, lineHeight);
    painter.setPen(enabled ? QColor(240, 240, 240) : QColor(150, 150, 150));
    // An empty name shows as "-", and a long one is cut with an ellipsis to fit the tile's width.
    const QString name = m_name.isEmpty() ? QStringLiteral("-") : m_name;
    painter.drawText(nameRect, Qt::AlignCenter, metrics.elidedText(name, Qt::ElideRight, int(nameRect.width())));
}

void CSimSwitchTile::mousePressEvent(QMouseEvent* event)
{
    // A press while already down is ignored, and a release counts only while down. Each pressed
    // signal is therefore followed by at most one released.
    if (event->button() != Qt::LeftButton || m_down)
        return;
    m_down = true;
    update();
    emit pressed(m_index);
}

void CSimSwitchTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_down)
        return;
    m_down = false;
    update();
    emit released(m_index);
}

void CSimSwitchTile::changeEvent(QEvent* event)
{
    // A switch held while the tile is disabled must not stay pressed.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_down) {
        m_down = false;
        // The released signal reaches the panel through the picture's OnReleased, so the panel
        // lets the switch go as well.
        emit released(m_index);
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

CSimPanelPicture::CSimPanelPicture(QWidget* parent) : QWidget(parent, Qt::Window)
{
    // Qt::Window makes the picture a separate top-level window even though it has a parent.
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    for (int n = 0; n < kSwitchCount; ++n) {
        auto* tile = new CSimSwitchTile(n, this);
        connect(tile, &CSimSwitchTile::pressed, this, &CSimPanelPicture::OnPressed);
        connect(tile, &CSimSwitchTile::released, this, &CSimPanelPicture::OnReleased);
        grid->addWidget(tile, n / kColumns, n % kColumns);
        // Tiles are stored in index order, so Tile(n) and Refresh's loop both address switch n.
        m_tiles[static_cast<std::size_t>(n)] = tile;
    }
    layout->addLayout(grid);
    m_exports = new QLabel(this);
    m_exports->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_exports->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The export label stays hidden until a Refresh finds at least one export line.
    m_exports->hide();
    layout->addWidget(m_exports);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    // With no panel attached yet, this shows blank, disabled tiles and the hint about the adapter.
    Refresh();
}

CSimPanelPicture::~CSimPanelPicture()
{
    Detach();
}

void CSimPanelPicture::Detach()
{
    // Returning early with no panel makes a second Detach, as in Attach followed by the
    // destructor, do nothing.
    if (!m_panel)
        return;
    // Once this returns the panel's thread no longer calls into the picture.
    m_panel->SetObserver(nullptr);
    // A switch held in the picture is let go (releasing a switch that is not held does nothing).
    for (int n = 0; n < kSwitchCount; ++n)
        m_panel->ReleaseSwitch(n);
    m_panel.reset();
}

void CSimPanelPicture::Attach(std::shared_ptr<CSimPanel> panel)
{
    // The previous panel loses its observer and its held switches before the new panel takes its
    // place.
    Detach();
    m_panel = std::move(panel);
    if (m_panel) {
        // The lambda keeps its own reference to the flag through this shared_ptr copy.
        std::shared_ptr<std::atomic<bool>> queued = m_refreshQueued;
        // The observer runs on the panel's worker thread: it only queues one refresh on this
        // thread. The picture removes the observer before it goes, so `this` is alive here.
        CSimPanelPicture* target = this;
        m_panel->SetObserver([target, queued] {
            // exchange returns the flag's previous value. Only the first change after a refresh
            // queues a call; later changes see true and skip until Refresh clears the flag.
            if (!queued->exchange(true))
                QMetaObject::invokeMethod(target, &CSimPanelPicture::Refresh, Qt::QueuedConnection);
        });
    }
    // Shows the new panel, or the empty state, at once rather than waiting for the panel's first
    // change.
    Refresh();
}

void CSimPanelPicture::Refresh()
{
    // The flag is cleared before the view is read. A change the panel reports while this refresh
    // reads the view then queues another refresh instead of being lost.
    m_refreshQueued->store(false);
    if (!m_panel) {
        for (CSimSwitchTile* tile : m_tiles) {
            tile->Show({}, 0, false, false);
            tile->setEnabled(false);
        }
        m_status->setText(QStringLiteral("No simulated panel is connected. Choose the adapter \"Simulated Panel\"."));
        m_exports->clear();
        m_exports->hide();
        return;
    }
    const SimPanelView view = m_panel->View();
    for (int n = 0; n < kSwitchCount; ++n) {
        CSimSwitchTile* tile = m_tiles[static_cast<std::size_t>(n)];
        // Bit n of each LED mask lights switch n: a greenLeds value of 0x5 lights green on indices
        // 0 and 2.
        tile->Show(view.names[static_cast<std::size_t>(n)], view.positions[static_cast<std::size_t>(n)],
                   ((view.greenLeds >> n) & 1u) != 0, ((view.redLeds >> n) & 1u) != 0);
        // Tiles accept clicks only while the panel runs. Disabling a held tile releases its switch
        // through the tile's changeEvent.
        tile->setEnabled(view.running);
    }
    // The export messages the panel sends, with the bytes they carry now.
    QStringList lines;
    for (int exp = 0; exp < kExportCount; ++exp) {
        const std::string line = SimExportLine(exp, view.exports[static_cast<std::size_t>(exp)]);
        // Exports for which SimExportLine gives an empty line are left out, and the label hides
        // when none remain.
        if (!line.empty())
            lines << QString::fromStdString(line);
    }
    m_exports->setText(lines.join(QLatin1Char('\n')));
    m_exports->setVisible(!lines.isEmpty());
    const SimPanelOptions& options = m_panel->Options();
    // The status line names the product, then major.minor, for example "<product> 2.1".
    const QString panel = QStringLiteral("%1 %2.%3")
                              .arg(QString::fromLatin1(SimProductName(options.productCode)))
                              .arg(options.versionMajor)
                              .arg(options.versionMinor);
    m_status->setText(view.running ? QStringLiteral("Simulated %1: click a switch to press it.").arg(panel)
                                   : QStringLiteral("Simulated %1 is off.").arg(panel));
}

void CSimPanelPicture::OnPressed(int index)
{
    if (m_panel)
        m_panel->PressSwitch(index);
}

void CSimPanelPicture::OnReleased(int index)
{
    if (m_panel)
        m_panel->ReleaseSwitch(index);
}

void CSimPanelPicture::SetOwner(QWidget* owner)
{
    const bool shown = isVisible();
    // setParent hides a widget, so the picture is shown again afterwards if it was visible or has
    // a panel. The zero-delay timer lets the owner reach the screen before placement.
    setParent(owner, Qt::Window);
    if (m_panel || shown)
        QTimer::singleShot(0, this, &CSimPanelPicture::ShowBesideOwner);
}

void CSimPanelPicture::ShowBesideOwner()
{
    // Placement happens once, and only while the owner is visible; later calls just show and raise
    // the picture.
    if (!m_placed && parentWidget() && parentWidget()->isVisible()) {
        adjustSize();
        // Beside the owner where the screen has room: right, below, left, above; else over the
        // owner's bottom right corner.
        const QRect owner = parentWidget()->frameGeometry();
        const QSize size = frameGeometry().size();
        const QRect room = parentWidget()->screen() ? parentWidget()->screen()->availableGeometry() : QRect();
        const QPoint candidates[] = {
            {owner.right() + 8, owner.top()},
            {owner.left(), owner.bottom() + 8},
            {owner.left() - 8 - size.width(), owner.top()},
            {owner.left(), owner.top() - 8 - size.height()},
        };
        QPoint at(owner.right() - size.width(), owner.bottom() - size.height());
        for (const QPoint& candidate : candidates) {
            // With no screen known, the right-hand spot is taken. Example: for an owner frame
            // ending at x 899 and a picture 400 wide, the right-hand spot starts at x 907 and is
            // chosen only if the screen's available area reaches x 1306.
            if (room.isNull() || room.contains(QRect(candidate, size))) {
                at = candidate;
                break;
            }
        }
        move(at);
        m_placed = true;
    }
    show();
    raise();
}

AdapterFactory ShowSimulatedPanelsIn(CSimPanelPicture* picture, AdapterFactory base)
{
    // A QPointer turns null when the picture is deleted; the factory then returns adapters
    // untouched.
    return [target = QPointer<CSimPanelPicture>(picture),
            base = std::move(base)](const std::string& name) -> std::unique_ptr<CCanInterface> {
        std::unique_ptr<CCanInterface> adapter = base ? base(name) : nullptr;
        if (!target)
            return adapter;
        // A null adapter (for example from an empty base) fails this cast, so it detaches and
        // hides the picture like any other non-simulated adapter.
        if (auto* simulated = dynamic_cast<CSimPanelAdapter*>(adapter.get())) {
            // The callback may run later, so it checks again that the picture still exists before
            // attaching and showing it.
            simulated->SetPanelStartedCallback([target](const std::shared_ptr<CSimPanel>& panel) {
                if (!target)
                    return;
                target->Attach(panel);
                target->ShowBesideOwner();
            });
        } else {
            target->Attach(nullptr);
            target->hide();
        }
        return adapter;
    };
}
