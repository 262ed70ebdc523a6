#pragma once

#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTreeWidget>

#include "app/nodes/node_list.h"

// Shows the node list in lstRoutes (name, progress, delay, loss, one check box per node with
// the ticked node in red), the speed-test button's caption and state and the status line,
// and hands the user's ticks and the button to the node list.
class RouteListView : public QObject {
    Q_OBJECT
public:
    RouteListView(vx::app::NodeList& nodes, QTreeWidget* lstRoutes, QPushButton* btnTestSpeed,
                  QLabel* lblLog);

    // The colour a ticked node's texts are drawn in.
    static QColor TickedColour() { return QColor(255, 0, 0); }

private:
    void fill();
    void show(int row);
    void ticked(QTreeWidgetItem* item, int column);

    vx::app::NodeList& nodes_;
    QTreeWidget* list_;
    // Set while the view itself changes items, so its own changes are no user's ticks.
    bool filling_ = false;
};
