#pragma once
// "Simulated Panel": a live picture of the simulated panel that runs inside the program. It
// shows the twenty switches with their names from the panel's configuration, their positions
// and their green and red LEDs as the panel lights them. Pressing a switch in the picture
// presses it on the panel (mouse down) and lets it go (mouse up), so momentary switches spring
// back and latching switches step through their positions.
//
// The picture lives on the user-interface thread. The panel tells it of changes from its own
// worker thread through its observer; the picture then reads the panel's view on its own
// thread, at most one refresh queued at a time.
#include "config/config_image.h"
#include "link/link_engine.h"
#include "adapters/adapter_catalogue.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>

class CSimPanel;
struct SimPanelView;
class QLabel;

class CSimSwitchTile : public QWidget {
    Q_OBJECT
public:
    CSimSwitchTile(int index, QWidget* parent);
    QSize sizeHint() const override;

    void Show(const std::string& name, int position, bool green, bool red);
    int Position() const { return m_position; }
    bool GreenLit() const { return m_green; }
    bool RedLit() const { return m_red; }
    QString Name() const { return m_name; }

signals:
    void pressed(int index);
    void released(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_index;
    QString m_name;
    int m_position = 0;
    bool m_green = false;
    bool m_red = false;
    bool m_down = false;
};

class CSimPanelPicture : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Simulated Panel";
    explicit CSimPanelPicture(QWidget* parent = nullptr);
    ~CSimPanelPicture() override;

    // Shows `panel` from now on (null: no panel). Must be called on the picture's thread.
    void Attach(std::shared_ptr<CSimPanel> panel);
    const std::shared_ptr<CSimPanel>& Panel() const { return m_panel; }

    // Makes the picture a window of `owner` (so that a modal owner does not block it) and shows
    // it beside the owner once the owner is on screen, when a panel is attached.
    void SetOwner(QWidget* owner);
    // Shows the picture (beside its owner the first time).
    void ShowBesideOwner();

    CSimSwitchTile* Tile(int index) const { return m_tiles[static_cast<std::size_t>(index)]; }
    QLabel* StatusLine() const { return m_status; }
    // The export messages the panel sends now, one line each (hidden when it sends none).
    QLabel* ExportLines() const { return m_exports; }

public slots:
    // Reads the panel's view and repaints what changed.
    void Refresh();

private:
    void Detach();
    void OnPressed(int index);
    void OnReleased(int index);

    std::shared_ptr<CSimPanel> m_panel;
    bool m_placed = false;
    std::array<CSimSwitchTile*, kSwitchCount> m_tiles{};
    QLabel* m_status = nullptr;
    QLabel* m_exports = nullptr;
    // Set by the panel's thread when a refresh is queued, cleared by the refresh.
    std::shared_ptr<std::atomic<bool>> m_refreshQueued = std::make_shared<std::atomic<bool>>(false);
};

// Wraps `base` so that every "Simulated Panel" adapter it builds shows its panel in `picture`
// from the moment the adapter starts it; any other adapter detaches and hides the picture.
// The factory must run on the picture's thread (the link engine's thread).
AdapterFactory ShowSimulatedPanelsIn(CSimPanelPicture* picture, AdapterFactory base = CreateAdapter);
