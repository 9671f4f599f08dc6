/*
 * Scales small made-up images with scale_lanczos and checks the size, the colours and the null
 * results. Each image has a known answer, so no reference pictures are needed.
 */
#include "gui/lanczos.h"

#include <QColor>
#include <QTest>

class TestLanczos : public QObject {
    Q_OBJECT
private slots:
    void sizes_and_flat_colour_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("down") << QSize(512, 300) << QSize(64, 64);
        QTest::newRow("up") << QSize(16, 16) << QSize(64, 64);
        QTest::newRow("same") << QSize(64, 64) << QSize(64, 64);
        // The filter reaches beyond this source on each side, so weights that were not normalised
        // would change the colour.
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(64, 64);
    }
    void sizes_and_flat_colour()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QImage source(from, QImage::Format_ARGB32);
        source.fill(QColor(10, 200, 90, 255));
        const QImage scaled = scale_lanczos(source, to.width(), to.height());
        QCOMPARE(scaled.size(), to);
        // A flat image stays flat: the weights are normalised.
        for (int y = 0; y < to.height(); y += 7)
            for (int x = 0; x < to.width(); x += 7)
                QCOMPARE(scaled.pixelColor(x, y), QColor(10, 200, 90, 255));
    }

    // Transparent pixels here are black. Averaging colours without regard to alpha would give a
    // half-covered pixel a red of about 127 instead of 255, a dark rim.
    void transparent_edges_do_not_darken()
    {
        QImage source(100, 100, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        for (int y = 0; y < 100; ++y)
            for (int x = 50; x < 100; ++x)
                source.setPixelColor(x, y, QColor(255, 255, 255, 255));
        const QImage scaled = scale_lanczos(source, 10, 10);
        for (int x = 0; x < 10; ++x) {
            const QColor c = scaled.pixelColor(x, 5);
            // At very low alpha the colour is too coarsely rounded to judge.
            if (c.alpha() > 20)
                QVERIFY2(c.red() > 240, qPrintable(QString::number(c.red())));
        }
    }

    void null_input_gives_null()
    {
        QVERIFY(scale_lanczos(QImage(), 64, 64).isNull());
        // A valid source with a zero target width must give null too.
        QImage one(4, 4, QImage::Format_ARGB32);
        QVERIFY(scale_lanczos(one, 0, 64).isNull());
    }
};

QTEST_MAIN(TestLanczos)
#include "test_lanczos.moc"
