/*
 * Keeps a tree widget in step with the DestinationService. refresh rebuilds every row from Rows(),
 * and the two remove buttons delete names through DelDest. A row leaves the list only when DelDest
 * reports success, so a refused removal stays visible. The view is parented to the list widget, so
 * it lives exactly as long as the list.
 */
#include "gui/main/connection_list_view.h"

ConnectionListView::ConnectionListView(vx::app::DestinationService& destinations,
                                       QTreeWidget* lstConn, QPushButton* btnDelteRoute,
                                       QPushButton* btnDeleteAllRoute)
    : QObject(lstConn), destinations_(destinations), list_(lstConn) {
    connect(btnDelteRoute, &QPushButton::clicked, this, &ConnectionListView::btnDelteRouteClick);
    connect(btnDeleteAllRoute, &QPushButton::clicked, this,
            &ConnectionListView::btnDeleteAllRouteClick);
}

void ConnectionListView::refresh() {
    // Painting stays off while the list is cleared and refilled, so the widget repaints once
    // instead of once per row.
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const vx::app::DestinationRow& row : destinations_.Rows()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(row.name));
        item->setText(1, QString::fromStdString(row.addresses));
    }
    list_->setUpdatesEnabled(true);
}

void ConnectionListView::btnDelteRouteClick() {
    QTreeWidgetItem* item = list_->currentItem();
    // The current item can exist without being selected, so both conditions are checked before
    // removing anything.
    if (!item || !item->isSelected())
        return;
    if (destinations_.DelDest(item->text(0).toStdString(), false))
        delete item;
}

void ConnectionListView::btnDeleteAllRouteClick() {
    // The loop walks backwards because deleting a top-level item shifts the indices of the items
    // after it; going forwards would skip rows.
    for (int row = list_->topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        if (destinations_.DelDest(item->text(0).toStdString(), false))
            delete item;
    }
}
