#pragma once

#include <QProxyStyle>

// The window's look ("Fusion" where available), with box titles given their full width:
// the base style sizes a title by its ink, which comes out short for colour emoji, and
// clips the end of the title.
class InstallerStyle : public QProxyStyle {
    Q_OBJECT
public:
    InstallerStyle();
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl part, const QWidget* widget) const override;
};
