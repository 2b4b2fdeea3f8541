<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>DE</source>
        <translation>DE</translation>
    </message>
    <message>
        <source>FR</source>
        <translation>FR</translation>
    </message>
    <message>
        <source>西班牙</source>
        <translation>ES</translation>
    </message>
    <message>
        <source>日</source>
        <translation>JA</translation>
    </message>
    <message>
        <source>俄</source>
        <translation>RU</translation>
    </message>
    <message>
        <source>韩</source>
        <translation>KO</translation>
    </message>
    <message>
        <source>阿拉伯</source>
        <translation>AR</translation>
    </message>
    <message>
        <source>葡萄牙</source>
        <translation>PT</translation>
    </message>
    <message>
        <source>印地</source>
        <translation>IND</translation>
    </message>
    <message>
        <source>意大利</source>
        <translation>IT</translation>
    </message>
</context>
<context>
    <name>TranslationWindow</name>
    <message>
        <source>同声翻译</source>
        <translation>Translation</translation>
    </message>
    <message>
        <source>语言设置</source>
        <translation> Language setting</translation>
    </message>
</context>
<context>
    <name>LanguageSettingItem</name>
    <message>
        <source> 中</source>
        <translation>CN</translation>
    </message>
    <message>
        <source>英</source>
        <translation>EN</translation>
    </message>
</context>
<context>
    <name>SettingWindow</name>
    <message>
        <source>设置</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>字幕设置</source>
        <translation>Subtitle settings</translation>
    </message>
    <message>
        <source>音频设置</source>
        <translation>Audio settings</translation>
    </message>
</context>
<context>
    <name>CaptionSettingWidget</name>
    <message>
        <source>显示设置</source>
        <translation>Display setting</translation>
    </message>
    <message>
        <source>隐藏背景</source>
        <translation>Hide background</translation>
    </message>
    <message>
        <source>开启后将隐藏字幕背景，鼠标移入再显示</source>
        <translation>Hide the caption background, move the mouse to display</translation>
    </message>
    <message>
        <source>样式设置</source>
        <translation>Style setting</translation>
    </message>
    <message>
        <source>背景不透明度</source>
        <translation>Background opacity</translation>
    </message>
    <message>
        <source>（推荐70%）</source>
        <translation>(Recommend 70%)</translation>
    </message>
    <message>
        <source>文字颜色</source>
        <translation>Font color</translation>
    </message>
    <message>
        <source>文字大小</source>
        <translation>Font size</translation>
    </message>
    <message>
        <source>Extra small</source>
        <translation>Extra small</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>Small</translation>
    </message>
    <message>
        <source>Medium(default)</source>
        <translation>Medium(default)</translation>
    </message>
    <message>
        <source>Big</source>
        <translation>Big</translation>
    </message>
    <message>
        <source>Plus</source>
        <translation>Plus</translation>
    </message>
</context>
<context>
    <name>VoiceSettingWidget</name>
    <message>
        <source>麦克风</source>
        <translation>microphone</translation>
    </message>
    <message>
        <source>点击进行麦克风测试</source>
        <translation>Microphone test</translation>
    </message>
</context>
</TS>
