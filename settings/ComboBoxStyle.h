#pragma once

#include <QString>

// The look of the drop-down lists of the caption and audio pages: a thin grey frame on white with
// the drawn arrow. The drop-down and its arrow have rules of their own and the box has a padding,
// so the style sheet draws all of the box: without them the platform style would draw a bevelled
// arrow button and place the text by its own measures, clipping it.
inline QString settingsComboBoxStyleSheet()
{
    return QStringLiteral(
        "QComboBox::drop-down{border: none;width: 20px;}QComboBox::down-arrow{image: "
        "url(:/images/icon_down_arrow.png);}QComboBox{border: 1px solid #d4d6d9;border-radius: "
        "2px;background-color:white;padding: 0px 4px;font-size: 14px;font-family: PingFangSC, "
        "PingFangSC-Regular;font-weight: 400;text-align: left;color: #131b26;line-height: 20px;}/* "
        "下拉列表里的颜色 */QComboBox QAbstractItemView {border:none;outline: 0px; }QComboBox "
        "QAbstractItemView::item {color:#474c59;border:none;min-height: 40px;}QComboBox "
        "QAbstractItemView::item:selected {color:#0074ff;background-color:#f0f6ff;}");
}
