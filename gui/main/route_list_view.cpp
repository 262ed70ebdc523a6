/*
 * Mirrors the node list in a tree widget and feeds the user's ticks back to it. The whole list is
 * rebuilt on rowsReset and single rows are redrawn on rowChanged. Check-box changes come back
 * through itemChanged and go to the node list's setTicked. The filling_ flag must be set around
 * every change the view makes to an item, or those changes would read as ticks. The status text
 * and the speed-test button's caption and enabled state pass straight from node-list signals.
 */
#include "gui/main/route_list_view.h"

namespace {

constexpr int kNameColumn = 0;
constexpr int kColumns = 4;

}  // namespace

// The view takes the tree widget as its QObject parent, so it is deleted along with the tree.
RouteListView::RouteListView(vx::app::NodeList& nodes, QTreeWidget* lstRoutes,
                             QPushButton* btnTestSpeed, QLabel* lblLog)
    : QObject(lstRoutes), nodes_(nodes), list_(lstRoutes) {
    connect(&nodes_, &vx::app::NodeList::rowsReset, this, &RouteListView::fill);
    connect(&nodes_, &vx::app::NodeList::rowChanged, this, &RouteListView::show);
    connect(&nodes_, &vx::app::NodeList::statusText, lblLog, &QLabel::setText);
    connect(&nodes_, &vx::app::NodeList::testButtonChanged, btnTestSpeed,
            [btnTestSpeed](const QString& caption, bool enabled) {
                btnTestSpeed->setText(caption);
                btnTestSpeed->setEnabled(enabled);
            });
    connect(btnTestSpeed, &QPushButton::clicked, &nodes_, &vx::app::NodeList::testSpeedClicked);
    // itemChanged fires for every text, colour or check change, including those made by show, so
    // ticked filters them.
    connect(list_, &QTreeWidget::itemChanged, this, &RouteListView::ticked);
    // The first fill shows nodes the list already holds before any rowsReset arrives.
    fill();
}

void RouteListView::fill() {
    // Setting flags on an item that is already in the tree raises itemChanged, so the guard covers
    // item creation too.
    filling_ = true;
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (int row = 0; row < nodes_.count(); ++row) {
        auto* item = new QTreeWidgetItem(list_);
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        for (int column = 1; column < kColumns; ++column)
            item->setTextAlignment(column, Qt::AlignCenter);
    }
    // The guard is cleared before the loop because show sets and clears it itself.
    filling_ = false;
    for (int row = 0; row < nodes_.count(); ++row) show(row);
    list_->setUpdatesEnabled(true);
}

void RouteListView::show(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // A row with no item, or one beyond the node count, is ignored.
    if (!item || row >= nodes_.count())
        return;
    const vx::app::NodeRow& node = nodes_.row(row);
    filling_ = true;
    item->setText(kNameColumn, QString::fromStdString(node.node->name()));
    item->setText(1, node.progress);
    item->setText(2, node.delay);
    item->setText(3, node.loss);
    item->setCheckState(kNameColumn, node.ticked ? Qt::Checked : Qt::Unchecked);
    for (int column = 0; column < kColumns; ++column) {
        if (node.ticked)
            item->setForeground(column, TickedColour());
        else
            item->setData(column, Qt::ForegroundRole, QVariant());
    }
    filling_ = false;
}

void RouteListView::ticked(QTreeWidgetItem* item, int column) {
    // Changes made by the view itself, and changes in columns other than the check box, are not
    // user ticks.
    if (filling_ || column != kNameColumn)
        return;
    const int row = list_->indexOfTopLevelItem(item);
    if (row < 0 || row >= nodes_.count())
        return;
    nodes_.setTicked(row, item->checkState(kNameColumn) == Qt::Checked);
    // The node list may keep its state (a tick it already has); the item shows it either way.
    show(row);
}
