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
    <message>
        <source>保存字幕记录…</source>
        <translation>Save transcript…</translation>
    </message>
    <message>
        <source>未保存字幕记录：已在设置中关闭“保存字幕记录”</source>
        <translation>Transcripts are not kept: &quot;Keep transcripts&quot; is off in the settings</translation>
    </message>
    <message>
        <source>字幕记录</source>
        <translation>Transcripts</translation>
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
    <message>
        <source>服务设置</source>
        <translation>Service settings</translation>
    </message>
</context>
<context>
    <name>CaptionSettingWidget</name>
    <message>
        <source>保存字幕记录</source>
        <translation>Keep transcripts</translation>
    </message>
    <message>
        <source>开启后，每次运行的原文与译文保存在本机，可从主窗口导出</source>
        <translation>When on, what is said and its translation are kept on this computer for each run; export them from the main window</translation>
    </message>
    <message>
        <source>删除全部字幕记录…</source>
        <translation>Delete all transcripts…</translation>
    </message>
    <message>
        <source>删除全部字幕记录</source>
        <translation>Delete all transcripts</translation>
    </message>
    <message>
        <source>删除保存在本机的全部字幕记录？删除后无法恢复。</source>
        <translation>Delete all transcripts kept on this computer? This cannot be undone.</translation>
    </message>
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
    <message>
        <source>正在测试：%1</source>
        <translation>Testing: %1</translation>
    </message>
    <message>
        <source>音频服务未运行</source>
        <translation>Sound server not running</translation>
    </message>
    <message>
        <source>没有可以测试的麦克风</source>
        <translation>No microphone to test</translation>
    </message>
    <message>
        <source>“%1”不可用</source>
        <translation>“%1” is not available</translation>
    </message>
</context>
<context>
    <name>ServiceStatus</name>
    <message>
        <source>正在连接识别服务…</source>
        <translation>Connecting to the recognition service…</translation>
    </message>
    <message>
        <source>正在收听</source>
        <translation>Listening</translation>
    </message>
    <message>
        <source>已连接识别服务，正在发送声音</source>
        <translation>Connected to the recognition service, sending audio</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>server not found</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>证书不受信任</source>
        <translation>certificate not trusted</translation>
    </message>
    <message>
        <source>握手超时</source>
        <translation>handshake timed out</translation>
    </message>
    <message>
        <source>连接无响应</source>
        <translation>connection not responding</translation>
    </message>
    <message>
        <source>服务关闭了连接</source>
        <translation>the service closed the connection</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>network error</translation>
    </message>
    <message>
        <source>%1 秒后重新连接：%2</source>
        <translation>Reconnecting in %1 s: %2</translation>
    </message>
    <message>
        <source>需要识别服务账号：点击设置</source>
        <translation>Recognition account needed: click to set up</translation>
    </message>
    <message>
        <source>识别服务拒绝了账号（%1）</source>
        <translation>Recognition service refused the account (%1)</translation>
    </message>
    <message>
        <source>%1 秒后重试</source>
        <translation>Retrying in %1 s</translation>
    </message>
    <message>
        <source>内置账号只是示例：请在“服务设置”中填写您自己的账号</source>
        <translation>The built-in account is only an example: enter your own account in “Service settings”</translation>
    </message>
    <message>
        <source>未找到麦克风</source>
        <translation>No microphone found</translation>
    </message>
    <message>
        <source>没有可以录音的麦克风：请接上一个麦克风</source>
        <translation>There is no microphone to record from: please connect one</translation>
    </message>
    <message>
        <source>音频服务未运行</source>
        <translation>Sound server not running</translation>
    </message>
    <message>
        <source>声音服务器（PulseAudio）没有运行，无法录音：它恢复运行后会自动继续录音</source>
        <translation>The sound server (PulseAudio) is not running, so nothing can be recorded: recording resumes by itself once it is back</translation>
    </message>
    <message>
        <source>找不到所选麦克风</source>
        <translation>Chosen microphone not found</translation>
    </message>
    <message>
        <source>“%1”不可用</source>
        <translation>“%1” is not available</translation>
    </message>
    <message>
        <source>“%1”不可用，正在使用“%2”</source>
        <translation>“%1” is not available, using “%2”</translation>
    </message>
    <message>
        <source>麦克风没有声音</source>
        <translation>No sound from the microphone</translation>
    </message>
    <message>
        <source>%1 秒内没有收到声音：请检查麦克风是否静音</source>
        <translation>No sound for %1 s: check whether the microphone is muted</translation>
    </message>
    <message>
        <source>需要翻译服务账号：点击设置</source>
        <translation>Translation account needed: click to set up</translation>
    </message>
    <message>
        <source>翻译服务拒绝了账号（%1）</source>
        <translation>Translation service refused the account (%1)</translation>
    </message>
    <message>
        <source>翻译失败</source>
        <translation>Translation failing</translation>
    </message>
    <message numerus="yes">
        <source>%n 句等待翻译</source>
        <translation>
            <numerusform>%n sentence waiting for its translation</numerusform>
            <numerusform>%n sentences waiting for their translation</numerusform>
        </translation>
    </message>
    <message>
        <source>翻译服务正在限速</source>
        <translation>The service is slowing translations</translation>
    </message>
    <message>
        <source>翻译服务要求减少请求：一分钟内请求速度减半</source>
        <translation>The translation service asked for fewer requests: half the pace for a minute</translation>
    </message>
    <message numerus="yes">
        <source>翻译落后 %n 句</source>
        <translation>
            <numerusform>%n translation behind</numerusform>
            <numerusform>%n translations behind</numerusform>
        </translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>麦克风和识别服务的连接已关闭：在菜单中选择“暂停收听”继续</source>
        <translation>The microphone and the connection to the recognition service are closed: choose “Pause listening” in the menu again to resume</translation>
    </message>
    <message>
        <source>正在补传</source>
        <translation>Catching up</translation>
    </message>
    <message>
        <source>正在把连接中断期间录下的声音补传给识别服务</source>
        <translation>Sending the recognition service the audio recorded while the connection was down</translation>
    </message>
    <message>
        <source>内置账号只是示例：请在“服务设置”中使用您自己的账号，或本机上的 Vosk 服务器</source>
        <translation>The built-in account is only an example: in the service settings, use your own account, or a Vosk server on this computer</translation>
    </message>
    <message>
        <source>识别服务不识别所选语言：点击选择</source>
        <translation>Language not recognised: click to choose</translation>
    </message>
    <message>
        <source>所选的识别服务不识别源语言“%1”，没有发送声音：请选择它能识别的语言，或换一个识别服务</source>
        <translation>The chosen recognition service does not recognise the source language “%1”; no audio was sent. Choose a language it recognises, or another service</translation>
    </message>
</context>
<context>
    <name>ServiceErrors</name>
    <message>
        <source>识别服务拒绝了账号：请检查 App ID 和 App Key</source>
        <translation>The recognition service refused the account: check the App ID and App Key</translation>
    </message>
    <message>
        <source>识别服务拒绝了连接参数</source>
        <translation>The recognition service refused the connection parameters</translation>
    </message>
    <message>
        <source>识别服务报告错误</source>
        <translation>The recognition service reported an error</translation>
    </message>
    <message>
        <source>翻译服务超时</source>
        <translation>The translation service timed out</translation>
    </message>
    <message>
        <source>翻译服务系统错误</source>
        <translation>Translation service system error</translation>
    </message>
    <message>
        <source>翻译服务未授权此用户：请检查 App ID</source>
        <translation>The translation service has not authorised this user: check the App ID</translation>
    </message>
    <message>
        <source>翻译服务签名错误：请检查密钥</source>
        <translation>Translation signature error: check the secret key</translation>
    </message>
    <message>
        <source>翻译请求过于频繁</source>
        <translation>Too many translation requests</translation>
    </message>
    <message>
        <source>翻译账户余额不足</source>
        <translation>The translation account's balance is too low</translation>
    </message>
    <message>
        <source>翻译服务不允许本机的 IP 地址</source>
        <translation>The translation service does not allow this computer's IP address</translation>
    </message>
    <message>
        <source>翻译服务不支持该语言</source>
        <translation>The translation service does not support this language</translation>
    </message>
    <message>
        <source>翻译服务未开通</source>
        <translation>The translation service is not activated</translation>
    </message>
    <message>
        <source>翻译服务认证未通过</source>
        <translation>The translation service's authentication failed</translation>
    </message>
    <message>
        <source>翻译服务报告错误</source>
        <translation>The translation service reported an error</translation>
    </message>
</context>
<context>
    <name>ConfigManager</name>
    <message>
        <source>识别服务地址无效（需要 wss:// 或 ws:// 地址）。</source>
        <translation>The recognition endpoint is not valid (a wss:// or ws:// address is needed).</translation>
    </message>
    <message>
        <source>识别应用 ID 只能包含数字（最多 18 位）。</source>
        <translation>The recognition app id takes digits only (at most 18).</translation>
    </message>
    <message>
        <source>识别应用密钥不能为空，也不能包含控制字符、引号或反斜杠。</source>
        <translation>The recognition app key must not be empty or contain control characters, quotes or backslashes.</translation>
    </message>
    <message>
        <source>翻译服务地址无效（需要 https:// 或 http:// 地址）。</source>
        <translation>The translation endpoint is not valid (an https:// or http:// address is needed).</translation>
    </message>
    <message>
        <source>翻译应用 ID 只能包含数字（最多 18 位）。</source>
        <translation>The translation app id takes digits only (at most 18).</translation>
    </message>
    <message>
        <source>翻译密钥不能为空，也不能包含控制字符。</source>
        <translation>The translation secret key must not be empty or contain control characters.</translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件：%1</source>
        <translation>The CA certificate file cannot be read: %1</translation>
    </message>
    <message>
        <source>无法写入 %1，设置未保存。</source>
        <translation>%1 cannot be written; the settings were not saved.</translation>
    </message>
    <message>
        <source>没有可用的桌面密钥环，设置未保存。可以改为保存在 config.ini 中。</source>
        <translation>No desktop keyring is available; the settings were not saved. The keys can be stored in config.ini instead.</translation>
    </message>
    <message>
        <source>桌面密钥环已锁定，设置未保存。请先解锁密钥环，或改为保存在 config.ini 中。</source>
        <translation>The desktop keyring is locked; the settings were not saved. Unlock it first, or store the keys in config.ini instead.</translation>
    </message>
    <message>
        <source>每秒翻译请求数须在 1 到 %1 之间。</source>
        <translation>Translation requests per second must be between 1 and %1.</translation>
    </message>
    <message>
        <source>Vosk 服务器地址无效（需要 ws:// 或 wss:// 地址）。</source>
        <translation>The Vosk server address is not valid (a ws:// or wss:// address is needed).</translation>
    </message>
    <message>
        <source>Deepgram 服务地址无效（需要 wss:// 或 ws:// 地址）。</source>
        <translation>The Deepgram endpoint is not valid (a wss:// or ws:// address is needed).</translation>
    </message>
    <message>
        <source>Deepgram 模型名称无效。</source>
        <translation>The Deepgram model name is not valid.</translation>
    </message>
    <message>
        <source>Deepgram 密钥不能为空，也不能包含控制字符。</source>
        <translation>The Deepgram key must not be empty or contain control characters.</translation>
    </message>
    <message>
        <source>未知的翻译服务：%1</source>
        <translation>Unknown translation service: %1</translation>
    </message>
    <message>
        <source>翻译服务的密钥不能包含控制字符。</source>
        <translation>A translation service's key may not contain control characters.</translation>
    </message>
    <message>
        <source>上下文句数须在 0 到 %1 之间。</source>
        <translation>The context must be between 0 and %1 sentences.</translation>
    </message>
</context>
<context>
    <name>ServiceSettingWidget</name>
    <message>
        <source>识别服务</source>
        <translation>Recognition service</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>翻译服务</source>
        <translation>Translation service</translation>
    </message>
    <message>
        <source>密钥</source>
        <translation>Secret key</translation>
    </message>
    <message>
        <source>每秒翻译请求数</source>
        <translation>Translation requests per second</translation>
    </message>
    <message>
        <source>显示密钥</source>
        <translation>Show keys</translation>
    </message>
    <message>
        <source>高级</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>识别服务地址</source>
        <translation>Recognition endpoint</translation>
    </message>
    <message>
        <source>翻译服务地址</source>
        <translation>Translation endpoint</translation>
    </message>
    <message>
        <source>CA 证书文件</source>
        <translation>CA certificate file</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>将密钥保存到 config.ini</source>
        <translation>Store the keys in config.ini</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>可以使用：%1</source>
        <translation>Works: %1</translation>
    </message>
    <message>
        <source>识别服务的 App ID 只能由数字组成（1 到 18 位）</source>
        <translation>The recognition App ID may hold digits only (1 to 18 of them)</translation>
    </message>
    <message>
        <source>识别服务的 App Key 不能为空，也不能包含控制字符、引号或反斜杠</source>
        <translation>The recognition App Key must not be empty or hold control characters, quotes or backslashes</translation>
    </message>
    <message>
        <source>翻译服务的 App ID 只能由数字组成（1 到 18 位）</source>
        <translation>The translation App ID may hold digits only (1 to 18 of them)</translation>
    </message>
    <message>
        <source>翻译服务的密钥不能为空，也不能包含控制字符</source>
        <translation>The translation secret key must not be empty or hold control characters</translation>
    </message>
    <message>
        <source>每秒翻译请求数应为 1 到 %1 之间的整数</source>
        <translation>Translation requests per second must be a whole number from 1 to %1</translation>
    </message>
    <message>
        <source>识别服务地址无效：应以 wss:// 或 ws:// 开头并包含主机名</source>
        <translation>The recognition endpoint is not valid: it must start with wss:// or ws:// and name a host</translation>
    </message>
    <message>
        <source>翻译服务地址无效：应以 https:// 或 http:// 开头并包含主机名</source>
        <translation>The translation endpoint is not valid: it must start with https:// or http:// and name a host</translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件，或其中没有证书</source>
        <translation>The CA certificate file cannot be read or holds no certificate</translation>
    </message>
    <message>
        <source>正在测试…</source>
        <translation>Testing…</translation>
    </message>
    <message>
        <source>正在保存…</source>
        <translation>Saving…</translation>
    </message>
    <message>
        <source>已保存，新的设置已生效</source>
        <translation>Saved; the new settings are in use</translation>
    </message>
    <message>
        <source>没有可用的密钥环，什么也没有保存。可以改为把密钥保存在 config.ini 中，该文件将只允许您本人读取。</source>
        <translation>No keyring is available; nothing was saved. The keys can be stored in config.ini instead, which is then readable by you only.</translation>
    </message>
    <message>
        <source>密钥环已锁定，什么也没有保存。请解锁密钥环后再保存，或者把密钥保存在 config.ini 中，该文件将只允许您本人读取。</source>
        <translation>The keyring is locked; nothing was saved. Unlock the keyring and save again, or store the keys in config.ini, which is then readable by you only.</translation>
    </message>
    <message>
        <source>保存失败，什么也没有保存：%1</source>
        <translation>Saving failed; nothing was saved: %1</translation>
    </message>
    <message>
        <source>选择 CA 证书文件</source>
        <translation>Choose the CA certificate file</translation>
    </message>
    <message>
        <source>证书文件 (*.pem *.crt);;所有文件 (*)</source>
        <translation>Certificate files (*.pem *.crt);;All files (*)</translation>
    </message>
</context>
<context>
    <name>RecognitionProbe</name>
    <message>
        <source>连接超时</source>
        <translation>The connection timed out</translation>
    </message>
    <message>
        <source>可以使用</source>
        <translation>Works</translation>
    </message>
    <message>
        <source>识别服务地址无效</source>
        <translation>The recognition endpoint is not valid</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <source>服务器拒绝了连接</source>
        <translation>The server refused the connection</translation>
    </message>
    <message>
        <source>服务器的证书不受信任</source>
        <translation>The server's certificate is not trusted</translation>
    </message>
    <message>
        <source>安全连接失败：%1</source>
        <translation>Secure connection failed: %1</translation>
    </message>
    <message>
        <source>连接失败：%1</source>
        <translation>Connection failed: %1</translation>
    </message>
    <message>
        <source>识别服务关闭了连接</source>
        <translation>The recognition service closed the connection</translation>
    </message>
    <message>
        <source>识别服务关闭了连接（%1）</source>
        <translation>The recognition service closed the connection (%1)</translation>
    </message>
    <message>
        <source>所选服务不识别当前的源语言</source>
        <translation>The chosen service does not recognise the source language</translation>
    </message>
    <message>
        <source>服务拒绝了密钥（%1）</source>
        <translation>The service refused the key (%1)</translation>
    </message>
    <message>
        <source>账号余额不足（%1）</source>
        <translation>The account has no credit left (%1)</translation>
    </message>
    <message>
        <source>同时连接的数量过多，请稍后再试（%1）</source>
        <translation>Too many streams at once, try again later (%1)</translation>
    </message>
    <message>
        <source>服务拒绝了连接（%1 %2）</source>
        <translation>The service refused the connection (%1 %2)</translation>
    </message>
    <message>
        <source>可以使用（听到：%1）</source>
        <translation>Works (heard: %1)</translation>
    </message>
</context>
<context>
    <name>TranslationProbe</name>
    <message>
        <source>翻译服务没有在时限内回答</source>
        <translation>The translation service did not answer in time</translation>
    </message>
    <message>
        <source>翻译服务地址无效</source>
        <translation>The translation endpoint is not valid</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <source>服务器拒绝了连接</source>
        <translation>The server refused the connection</translation>
    </message>
    <message>
        <source>服务器的证书不受信任</source>
        <translation>The server's certificate is not trusted</translation>
    </message>
    <message>
        <source>连接失败：%1</source>
        <translation>Connection failed: %1</translation>
    </message>
    <message>
        <source>翻译服务的回答无法读取</source>
        <translation>The translation service's answer cannot be read</translation>
    </message>
    <message>
        <source>所选的翻译服务不翻译这一对语言</source>
        <translation>The chosen translation service does not translate this pair of languages</translation>
    </message>
    <message>
        <source>翻译服务拒绝了账号（%1）：%2</source>
        <translation>The translation service refused the account (%1): %2</translation>
    </message>
</context>
<context>
    <name>TranslationManager</name>
    <message>
        <source>翻译服务 %1 秒内没有回答</source>
        <translation>The translation service did not answer within %1 s</translation>
    </message>
    <message>
        <source>翻译服务的回答无法使用</source>
        <translation>The translation service's answer could not be used</translation>
    </message>
    <message>
        <source>所选的翻译服务不翻译这一对语言</source>
        <translation>The chosen translation service does not translate this pair of languages</translation>
    </message>
</context>
<context>
    <name>TranscriptSaver</name>
    <message>
        <source>纯文本，原文与译文 (*.txt)</source>
        <translation>Plain text, original and translation (*.txt)</translation>
    </message>
    <message>
        <source>SRT 字幕 (*.srt)</source>
        <translation>SRT subtitles (*.srt)</translation>
    </message>
    <message>
        <source>WebVTT 字幕 (*.vtt)</source>
        <translation>WebVTT subtitles (*.vtt)</translation>
    </message>
    <message>
        <source>CSV 表格 (*.csv)</source>
        <translation>CSV spreadsheet (*.csv)</translation>
    </message>
    <message>
        <source>保存字幕记录</source>
        <translation>Save transcript</translation>
    </message>
    <message>
        <source>这次运行还没有字幕记录。</source>
        <translation>There is no transcript of this run yet.</translation>
    </message>
    <message>
        <source>无法读取这段字幕记录。</source>
        <translation>The transcript could not be read.</translation>
    </message>
    <message>
        <source>无法保存字幕记录</source>
        <translation>Could not save the transcript</translation>
    </message>
</context>
<context>
    <name>TranscriptsWindow</name>
    <message>
        <source>字幕记录</source>
        <translation>Transcripts</translation>
    </message>
    <message>
        <source>导出…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>句数</source>
        <translation>Sentences</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>开头</source>
        <translation>First words</translation>
    </message>
    <message>
        <source>删除字幕记录</source>
        <translation>Delete transcript</translation>
    </message>
    <message>
        <source>删除所选的字幕记录？删除后无法恢复。</source>
        <translation>Delete the selected transcript? This cannot be undone.</translation>
    </message>
</context>
<context>
    <name>TranscriptExport</name>
    <message>
        <source>无法导出到“%1”：%2</source>
        <translation>Could not export to "%1": %2</translation>
    </message>
</context>
<context>
    <name>TranscriptStore</name>
    <message>
        <source>%1：字幕记录暂未保存</source>
        <translation>%1: the transcript is not being saved</translation>
    </message>
    <message>
        <source>记录文件被另一个程序锁定</source>
        <translation>The transcript file is locked by another program</translation>
    </message>
    <message>
        <source>记录文件只读</source>
        <translation>The transcript file is read-only</translation>
    </message>
    <message>
        <source>无法打开记录文件，或它只读</source>
        <translation>The transcript file cannot be opened, or is read-only</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>The disk is full</translation>
    </message>
    <message>
        <source>记录文件已损坏或不是字幕记录，未作改动</source>
        <translation>The transcript file is damaged or is not a transcript; it was left as it is</translation>
    </message>
    <message>
        <source>记录文件来自更新版本的程序，未作改动</source>
        <translation>The transcript file comes from a newer version of the program; it was left as it is</translation>
    </message>
    <message>
        <source>记录文件来自更新版本的程序</source>
        <translation>The transcript file comes from a newer version of the program</translation>
    </message>
    <message>
        <source>无法写入记录文件（%1）</source>
        <translation>The transcript file cannot be written (%1)</translation>
    </message>
    <message>
        <source>无法读取记录文件（%1）</source>
        <translation>The transcript file cannot be read (%1)</translation>
    </message>
    <message>
        <source>无法创建记录文件夹</source>
        <translation>The transcript folder cannot be created</translation>
    </message>
    <message>
        <source>记录中没有这个会话</source>
        <translation>The transcript has no such session</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--list-sessions 和 --export 只能选一个</source>
        <translation>Use either --list-sessions or --export, not both</translation>
    </message>
    <message>
        <source>--format 和 -o 只用于 --export</source>
        <translation>--format and -o go with --export</translation>
    </message>
    <message>
        <source>--export 需要一个会话：last 或会话编号</source>
        <translation>--export needs a session: last or a session id</translation>
    </message>
    <message>
        <source>--format 需要一个格式：txt、srt、vtt 或 csv</source>
        <translation>--format needs a format: txt, srt, vtt or csv</translation>
    </message>
    <message>
        <source>-o 需要一个文件名</source>
        <translation>-o needs a file name</translation>
    </message>
</context>
<context>
    <name>TranscriptCommand</name>
    <message>
        <source>无法写入标准输出：%1</source>
        <translation>Cannot write to standard output: %1</translation>
    </message>
    <message>
        <source>未知格式“%1”：可用 txt、srt、vtt 或 csv</source>
        <translation>Unknown format &quot;%1&quot;: use txt, srt, vtt or csv</translation>
    </message>
    <message>
        <source>记录中还没有会话</source>
        <translation>There are no sessions in the transcript yet</translation>
    </message>
    <message>
        <source>“%1”不是会话编号：请用 last 或 --list-sessions 列出的编号</source>
        <translation>&quot;%1&quot; is not a session id: use last or an id that --list-sessions lists</translation>
    </message>
    <message>
        <source>会话 %1：%2</source>
        <translation>Session %1: %2</translation>
    </message>
</context>
<context>
    <name>AppMenu</name>
    <message>
        <source>菜单</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>字幕条</source>
        <translation>Caption bar</translation>
    </message>
    <message>
        <source>主窗口</source>
        <translation>Main window</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>字幕记录…</source>
        <translation>Transcripts…</translation>
    </message>
    <message>
        <source>保存字幕记录…</source>
        <translation>Save transcript…</translation>
    </message>
    <message>
        <source>暂停收听</source>
        <translation>Pause listening</translation>
    </message>
    <message>
        <source>关闭麦克风和识别服务的连接，再次选择时重新打开</source>
        <translation>Closes the microphone and the connection to the recognition service; choose it again to open them again</translation>
    </message>
    <message>
        <source>字幕条鼠标穿透</source>
        <translation>Click-through caption bar</translation>
    </message>
    <message>
        <source>字幕条让鼠标穿过，点到下面的窗口；按 %1 或在此菜单中关闭</source>
        <translation>The caption bar lets the mouse through to the window under it; %1 or this menu turns it off</translation>
    </message>
    <message>
        <source>字幕条让鼠标穿过，点到下面的窗口；在托盘图标的菜单中关闭</source>
        <translation>The caption bar lets the mouse through to the window under it; this menu on the tray icon turns it off</translation>
    </message>
    <message>
        <source>不可用：没有系统托盘，全局快捷键 %1 也无法使用，穿透后将无法关闭</source>
        <translation>Not available: there is no system tray and the global shortcut %1 cannot be used, so nothing could turn click-through off again</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>另一个 talvik-captions（进程 %1）正在使用数据文件夹 %2，但没有应答；不会再启动一个。请结束那个进程后再试。</source>
        <translation>Another talvik-captions (process %1) is using the data folder %2 but does not answer; not starting a second one. End that process and try again.</translation>
    </message>
</context>
<context>
    <name>AudioSourceList</name>
    <message>
        <source>电脑声音：%1</source>
        <translation>Computer audio: %1</translation>
    </message>
    <message>
        <source>电脑声音（正在播放的）</source>
        <translation>Computer audio (what is playing)</translation>
    </message>
</context>
<context>
    <name>RecognitionServiceFields</name>
    <message>
        <source>百度智能云（您自己的账号）</source>
        <translation>Baidu AI Cloud (your own account)</translation>
    </message>
    <message>
        <source>Vosk 服务器（本机或局域网，离线）</source>
        <translation>Vosk server (this computer or LAN, offline)</translation>
    </message>
    <message>
        <source>Deepgram（您自己的密钥）</source>
        <translation>Deepgram (your own key)</translation>
    </message>
    <message>
        <source>识别引擎</source>
        <translation>Recognizer</translation>
    </message>
    <message>
        <source>服务器地址</source>
        <translation>Server address</translation>
    </message>
    <message>
        <source>Vosk 服务器和语音模型需要您自己安装，程序不会下载它们；所识别的语言由服务器的模型决定。</source>
        <translation>You install the Vosk server and its model yourself; the program downloads neither. The server's model decides the language.</translation>
    </message>
    <message>
        <source>API 密钥</source>
        <translation>API key</translation>
    </message>
    <message>
        <source>模型</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>服务地址</source>
        <translation>Endpoint</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Vosk 服务器地址无效：应以 ws:// 或 wss:// 开头并包含主机名</source>
        <translation>The Vosk server address is not valid: it starts with ws:// or wss:// and names a host</translation>
    </message>
    <message>
        <source>Deepgram 的 API 密钥不能为空，也不能包含控制字符</source>
        <translation>The Deepgram API key must not be empty or contain control characters</translation>
    </message>
    <message>
        <source>Deepgram 的模型名称只能由字母、数字、“-”、“_”和“.”组成</source>
        <translation>The Deepgram model name takes letters, digits, “-”, “_” and “.” only</translation>
    </message>
    <message>
        <source>Deepgram 服务地址无效：应以 wss:// 或 ws:// 开头并包含主机名</source>
        <translation>The Deepgram endpoint is not valid: it starts with wss:// or ws:// and names a host</translation>
    </message>
</context>
<context>
    <name>TranslationServiceFields</name>
    <message>
        <source>翻译服务</source>
        <translation>Translation service</translation>
    </message>
    <message>
        <source>LibreTranslate（自建服务器）</source>
        <translation>LibreTranslate (self-hosted)</translation>
    </message>
    <message>
        <source>DeepL</source>
        <translation>DeepL</translation>
    </message>
    <message>
        <source>OpenAI 兼容接口（Ollama 等）</source>
        <translation>OpenAI-compatible (Ollama, llama.cpp, cloud)</translation>
    </message>
    <message>
        <source>微软翻译</source>
        <translation>Microsoft Translator</translation>
    </message>
    <message>
        <source>谷歌云翻译</source>
        <translation>Google Cloud Translation</translation>
    </message>
    <message>
        <source>百度翻译</source>
        <translation>Baidu Translate</translation>
    </message>
    <message>
        <source>服务地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>留空：按密钥选择</source>
        <translation>Empty: chosen from the key</translation>
    </message>
    <message>
        <source>例如 qwen2.5:7b</source>
        <translation>e.g. qwen2.5:7b</translation>
    </message>
    <message>
        <source>模型</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>上下文句数</source>
        <translation>Context sentences</translation>
    </message>
    <message>
        <source>可不填</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>API 密钥</source>
        <translation>API key</translation>
    </message>
    <message>
        <source>全局资源可不填</source>
        <translation>Optional for a global resource</translation>
    </message>
    <message>
        <source>区域</source>
        <translation>Region</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>可以使用：%1</source>
        <translation>Works: %1</translation>
    </message>
    <message>
        <source>%1 的地址无效：应以 https:// 或 http:// 开头并包含主机名</source>
        <translation>The address of %1 is not valid: it must start with https:// or http:// and name a host</translation>
    </message>
    <message>
        <source>请填写 %1 的 API 密钥</source>
        <translation>Enter the API key of %1</translation>
    </message>
    <message>
        <source>请填写模型名称（Ollama 需要它已下载的模型名）</source>
        <translation>Enter the model's name (Ollama needs the name of a model it has)</translation>
    </message>
    <message>
        <source>正在测试…</source>
        <translation>Testing…</translation>
    </message>
</context>
<context>
    <name>LanguageSettingPopup</name>
    <message>
        <source>其他语言对…</source>
        <translation>Other pair…</translation>
    </message>
    <message>
        <source>所选的翻译服务不翻译这一对语言</source>
        <translation>The chosen translation service does not translate this pair</translation>
    </message>
</context>
<context>
    <name>OtherPairDialog</name>
    <message>
        <source>选择语言对</source>
        <translation>Choose a language pair</translation>
    </message>
    <message>
        <source>说的语言</source>
        <translation>Spoken language</translation>
    </message>
    <message>
        <source>翻译成</source>
        <translation>Translated into</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>所选的翻译服务不翻译这一语言</source>
        <translation>The chosen translation service does not translate this language</translation>
    </message>
</context>
</TS>
