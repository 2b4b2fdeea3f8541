#include "LoadLecture.h"

#include "RecognitionStandIn.h"
#include "TranslationStandIn.h"

#include <QLocale>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <random>

namespace {

struct Topic
{
    const char *zh;
    const char *en;
};

const Topic kTopics[] = {
    {"梯度下降", "gradient descent"},
    {"反向传播", "backpropagation"},
    {"卷积神经网络", "convolutional neural networks"},
    {"循环神经网络", "recurrent neural networks"},
    {"注意力机制", "the attention mechanism"},
    {"Transformer 模型", "the Transformer model"},
    {"词向量", "word embeddings"},
    {"损失函数", "the loss function"},
    {"正则化", "regularisation"},
    {"过拟合", "overfitting"},
    {"交叉验证", "cross-validation"},
    {"决策树", "decision trees"},
    {"随机森林", "random forests"},
    {"支持向量机", "support vector machines"},
    {"主成分分析", "principal component analysis"},
    {"聚类算法", "clustering algorithms"},
    {"强化学习", "reinforcement learning"},
    {"贝叶斯推断", "Bayesian inference"},
    {"马尔可夫链", "Markov chains"},
    {"批量归一化", "batch normalisation"},
    {"学习率调度", "learning rate scheduling"},
    {"数据增强", "data augmentation"},
    {"迁移学习", "transfer learning"},
    {"语音识别", "speech recognition"},
    {"机器翻译", "machine translation"},
    {"图神经网络", "graph neural networks"},
    {"生成对抗网络", "generative adversarial networks"},
    {"变分自编码器", "variational autoencoders"},
    {"知识蒸馏", "knowledge distillation"},
    {"模型压缩", "model compression"},
};
constexpr int kTopicCount = int(sizeof(kTopics) / sizeof(kTopics[0]));

// %1 and %2 are topics, %3 a small number, %4 that number times ten thousand. spokenEnglish: the
// lecturer says the English sentence and the service translates it into Chinese.
struct Template
{
    bool spokenEnglish;
    const char *zh;
    const char *en;
};

const Template kTemplates[] = {
    {false, "接下来我们讨论%1的基本原理。", "Next we discuss the basic principles of %1."},
    {false, "在第%3页的幻灯片上，大家可以看到%1的公式。", "On slide %3 you can see the formula for %1."},
    {false, "很多同学问过我，%1和%2到底有什么区别。",
     "Many of you have asked me what exactly the difference between %1 and %2 is."},
    {false, "%1在实际工程中的应用非常广泛。", "%1 is used very widely in real engineering."},
    {false, "我们先用一个简单的例子来理解%1。", "Let us first look at a simple example to understand %1."},
    {false, "请大家注意，%1通常需要大量的训练数据。",
     "Please note that training %1 usually takes a lot of data."},
    {false, "如果数据集有%3万个样本，%1的训练时间会明显增加。",
     "If the data set has %4 samples, training %1 takes noticeably longer."},
    {false, "%1的核心思想其实并不复杂。", "The core idea of %1 is actually not complicated."},
    {false, "我们可以把%1看作%2的一种推广。", "We can see %1 as a generalisation of %2."},
    {false, "在这篇论文里，作者把%1和%2结合在了一起。", "In this paper the authors combine %1 with %2."},
    {false, "现在请大家打开电脑，运行第%3个关于%1的代码示例。",
     "Now please open your computers and run code example %3 on %1."},
    {false, "期中考试会有一道关于%1的题目，占%3分。",
     "The midterm exam will have a question on %1 worth %3 points."},
    {false, "用 Python 实现%1只需要大约%3行代码。",
     "Implementing %1 in Python takes only about %3 lines of code."},
    {false, "上节课我们讲了%2，今天继续讲%1。", "Last time we covered %2; today we continue with %1."},
    {true, "所以关键问题是%1在更大的模型上效果如何。",
     "So the key question is how well %1 works on larger models."},
    {true, "我把%1的更新规则写在黑板上。", "Let me write the update rule for %1 on the board."},
    {true, "在我们开始讲%2之前，关于%1还有问题吗？", "Any questions about %1 before we move on to %2?"},
    {true, "第%3张幻灯片在同一个基准上比较了%1和%2。", "Slide %3 compares %1 with %2 on the same benchmark."},
};
constexpr int kTemplateCount = int(sizeof(kTemplates) / sizeof(kTemplates[0]));

// Replaces the placeholders and upper-cases the first character, so an English template opening
// with %1 reads "Gradient descent is used very widely…"; Chinese text stays as it is, and
// placeholders a pattern lacks are simply not found.
QString fill(const char *pattern, const QString &first, const QString &second, int number)
{
    QString text = QString::fromUtf8(pattern);
    text.replace(QLatin1String("%1"), first);
    text.replace(QLatin1String("%2"), second);
    text.replace(QLatin1String("%3"), QString::number(number));
    // The English locale groups digits: number 12 gives "120,000".
    text.replace(QLatin1String("%4"), QLocale(QLocale::English).toString(number * 10000));
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

QVector<LoadLecture::Sentence> LoadLecture::sentences(int count)
{
    QVector<Sentence> out;
    out.reserve(count);
    QSet<QString> seen;
    // The standard fixes mt19937's output sequence, so this seed yields the same sentences on
    // every platform and build.
    std::mt19937 random(20240611); // the same lecture every time
    for (qint64 attempt = 0; out.size() < count; ++attempt) {
        const Template &t = kTemplates[random() % kTemplateCount];
        const int first = int(random() % kTopicCount);
        // The offset from first runs from 1 to kTopicCount - 1, so the two topics always differ:
        // with these 30 topics, first 29 and a draw of 0 give (29 + 1 + 0) % 30 = 0.
        const int second = (first + 1 + int(random() % (kTopicCount - 1))) % kTopicCount;
        const int number = 2 + int(random() % 98);
        Sentence sentence;
        const QString zh =
            fill(t.zh, QString::fromUtf8(kTopics[first].zh), QString::fromUtf8(kTopics[second].zh), number);
        const QString en = fill(t.en, QString::fromLatin1(kTopics[first].en),
                                QString::fromLatin1(kTopics[second].en), number);
        sentence.source = t.spokenEnglish ? en : zh;
        sentence.translation = t.spokenEnglish ? zh : en;
        // Far more lectures than anyone runs have different sentences; beyond that, a remark
        // keeps them apart.
        if (attempt > qint64(count) * 100)
            sentence.source += QStringLiteral("（第%1次）").arg(out.size());
        // Sources shorter than kResultsPerSentence characters are dropped so that every partial
        // prefix built in the constructor holds at least one character. Repeats are dropped so
        // each source is registered and sent once; the remark above numbers a sentence by
        // out.size(), which differs for each accepted one.
        if (sentence.source.size() < kResultsPerSentence || seen.contains(sentence.source))
            continue;
        seen.insert(sentence.source);
        out.append(sentence);
    }
    return out;
}

// The sentence count is the lecture length over kSentenceMs, at least one: were it 2000 ms, 60
// minutes would give 1800 sentences. A speedUp of zero or below falls back to real pace.
LoadLecture::LoadLecture(RecognitionStandIn *recognition, TranslationStandIn *translation, int minutes,
                         double speedUp, QObject *parent)
    : QObject(parent)
    , m_Recognition(recognition)
    , m_Sentences(sentences(qMax(1, minutes * 60 * 1000 / kSentenceMs)))
    , m_SpeedUp(speedUp > 0 ? speedUp : 1)
    , m_Timer(new QTimer(this))
{
    m_Results.reserve(m_Sentences.size() * kResultsPerSentence);
    for (int i = 0; i < m_Sentences.size(); ++i) {
        const Sentence &sentence = m_Sentences.at(i);
        translation->setTranslation(sentence.source, sentence.translation);
        const int length = sentence.source.size();
        const qint64 start = qint64(i) * kSentenceMs;
        // Evenly spaced: the partials, then the final as the eleventh result of the 2 s.
        for (int k = 0; k < kResultsPerSentence; ++k) {
            Result result;
            result.sentence = i;
            result.final = k == kPartialsPerSentence;
            // Partial k carries the first length × (k + 1) / kResultsPerSentence characters: a
            // 20-character sentence with 4 results per sentence would get prefixes of 5, 10 and
            // 15. The final result carries the whole sentence.
            result.length = result.final ? length : length * (k + 1) / kResultsPerSentence;
            // Multiplying before dividing keeps the spacing even, and the first result of each
            // sentence falls at the start of its slot.
            result.dueMs = start + qint64(k) * kSentenceMs / kResultsPerSentence;
            m_Results.append(result);
        }
    }
    // -1 marks a result not yet sent; m_BatchStarts flags results that open a send batch.
    m_SentNs.fill(-1, m_Results.size());
    m_BatchStarts.fill(false, m_Results.size());
    m_Timer->setSingleShot(true);
    m_Timer->setTimerType(Qt::PreciseTimer);
    connect(m_Timer, &QTimer::timeout, this, &LoadLecture::sendDue);
}

qint64 LoadLecture::durationMs() const
{
    // Real time the replay needs, rounded up: a last result due at 3,598,000 ms with speedUp 4
    // gives 899,500 ms.
    return m_Results.isEmpty() ? 0 : qint64(std::ceil(double(m_Results.last().dueMs) / m_SpeedUp));
}

void LoadLecture::start()
{
    if (isStarted())
        return;
    // Both clocks are taken just before the first send, and sendDue runs at once because the first
    // result is due at lecture time zero.
    m_Clock.start();
    m_StartNs = RecognitionStandIn::nowNs();
    sendDue();
}

void LoadLecture::sendDue()
{
    // Elapsed wall time scaled to lecture time: 500 ms at speedUp 4 is 2000 ms of lecture.
    const double lectureMs = double(m_Clock.nsecsElapsed()) / 1e6 * m_SpeedUp;
    if (m_Next < m_Results.size())
        m_BatchStarts[m_Next] = true;
    // Every result already due goes out in one batch, so a timer that fires late catches up
    // instead of shifting the rest of the lecture.
    while (m_Next < m_Results.size() && double(m_Results.at(m_Next).dueMs) <= lectureMs) {
        const Result &result = m_Results.at(m_Next);
        const QString text = m_Sentences.at(result.sentence).source.left(result.length);
        // A failed send is only counted; the result is not retried.
        if (!m_Recognition->sendResult(result.final ? QStringLiteral("FIN_TEXT") : QStringLiteral("MID_TEXT"),
                                       text))
            ++m_SendFailures;
        m_SentNs[m_Next] = RecognitionStandIn::nowNs();
        ++m_Next;
        // The stand-in keeps every audio frame it receives; nobody listens to them here, and in
        // a lecture at real pace they would add up to 115 MB an hour.
        if (m_Next % 1000 == 0)
            m_Recognition->clearRecords();
    }
    if (isFinished()) {
        emit sig_Finished();
        return;
    }
    // The wait is converted back to real time and rounded up so the timer does not fire before the
    // next result is due; an overdue result gets a zero wait.
    const double waitMs = (double(m_Results.at(m_Next).dueMs) - lectureMs) / m_SpeedUp;
    m_Timer->start(qMax(0, int(std::ceil(waitMs))));
}
