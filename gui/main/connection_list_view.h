#pragma once

#include <QObject>
#include <QPushButton>
#include <QTreeWidget>

#include "app/destinations/destination_service.h"

// Shows the accelerated destinations in lstConn, one row per name with its addresses, and
// removes names with "移除当前" (the selected row) and "移除所有" (every row). The list is
// rebuilt whenever the register changes in any process (refresh).
class ConnectionListView : public QObject {
    Q_OBJECT
public:
    ConnectionListView(vx::app::DestinationService& destinations, QTreeWidget* lstConn,
                       QPushButton* btnDelteRoute, QPushButton* btnDeleteAllRoute);

public slots:
    void refresh();
    void btnDelteRouteClick();
    void btnDeleteAllRouteClick();

private:
    vx::app::DestinationService& destinations_;
    QTreeWidget* list_;
};
