/*
 * Decides whether the user's filter text leaves frames unchanged, and builds the FFmpeg graph that
 * process feeds. The graph is a buffer source described by the first frame's size, pixel format,
 * time base and aspect, then the parsed text, then a buffersink. The frame's size and format are
 * recorded so that process can rebuild the graph when they change.
 */
#include "player/VideoFilter_p.h"

#include <QLoggingCategory>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

bool VideoFilter::isPassThrough(const QString &text)
{
    // Only a neutral hue is recognised. Each option must be a one-letter key b, s, h or H, with
    // '=' at index 1 and a plain number; anything else goes to FFmpeg. Keys left out keep the
    // values set below, so "hue=s=1:h=0" passes through but "hue=s=1.2" does not.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    if (!t.startsWith(QLatin1String("hue=")))
        return false;
    // Indexed by the key's character; only the four keys' slots are read.
    double values[128] = {};
    values['b'] = 0;
    values['s'] = 1;
    values['h'] = 0;
    values['H'] = 0;
    const QStringList options = t.mid(4).split(QLatin1Char(':'));
    for (const QString &option : options) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq != 1)
            return false; // positional values or unknown keys: let FFmpeg read them
        const char key = option.at(0).toLatin1();
        if (key != 'b' && key != 's' && key != 'h' && key != 'H')
            return false;
        bool ok = false;
        const double value = option.mid(2).toDouble(&ok); // C locale: a point
        if (!ok)
            return false; // an expression (e.g. of t): not constant
        values[int(key)] = value;
    }
    return values['b'] == 0 && values['s'] == 1 && values['h'] == 0 && values['H'] == 0;
}

bool VideoFilter::build(const AVFrame *frame, const QString &text, AVRational timeBase)
{
    // Any earlier graph is freed first; every failure resets the graph, so process finds none.
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph)
        return false;
    m_graph->nb_threads = 1;
    // A frame whose aspect denominator is not positive is described as 0/1.
    const AVRational sar =
        frame->sample_aspect_ratio.den > 0 ? frame->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:"
                                           "pixel_aspect=%6/%7")
                                .arg(frame->width)
                                .arg(frame->height)
                                .arg(frame->format)
                                .arg(timeBase.num)
                                .arg(timeBase.den)
                                .arg(sar.num)
                                .arg(sar.den)
                                .toLatin1();
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in",
                                     args.constData(), nullptr, m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, m_graph.get()) < 0) {
        m_graph.reset();
        return false;
    }
    // The text's open input is tied to the source pad "in" and its open output to the sink pad
    // "out"; whatever the parse leaves in the two lists is freed below in either case.
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    int err = AVERROR(ENOMEM);
    if (outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        err = avfilter_graph_parse_ptr(m_graph.get(), text.toUtf8().constData(), &inputs, &outputs,
                                       nullptr);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err >= 0)
        err = avfilter_graph_config(m_graph.get(), nullptr);
    if (err < 0) {
        qCWarning(lcPlayer) << "video filters" << text << "rejected:" << avErrorText(err);
        m_graph.reset();
        return false;
    }
    // Recorded only on success; process compares them with each frame to decide whether to
    // rebuild.
    m_width = frame->width;
    m_height = frame->height;
    m_format = frame->format;
    return true;
}
