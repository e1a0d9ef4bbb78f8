#include "Support/L10n.h"

namespace corvane {

// One row per key: zh-Hans key, en, ja, th, zh-Hant, separated by tabs. "\n" in a cell is a line break.
// Every translation keeps the placeholders of its key; a test holds the table to that.
std::string_view builtInTable()
{
    static constexpr std::string_view kTable = R"table(# key	en	ja	th	zh-Hant
语言	Language	言語	ภาษา	語言
跟随系统	System Default	システム設定に従う	ตามระบบ	跟隨系統
系统菜单和权限提示会在重新打开 App 后切换语言。	System menus and permission prompts switch language after you reopen the app.	システムメニューや権限の確認画面の言語は、App を開き直すと切り替わります。	เมนูระบบและข้อความขอสิทธิ์จะเปลี่ยนภาษาหลังจากเปิดแอปใหม่อีกครั้ง	系統選單和權限提示會在重新開啟 App 後切換語言。
需要在 系统设置 > 隐私与安全性 > 屏幕录制 中授权 CorvaneHost	Allow CorvaneHost in System Settings > Privacy & Security > Screen Recording	システム設定 > プライバシーとセキュリティ > 画面収録 で CorvaneHost を許可してください	โปรดอนุญาต CorvaneHost ใน การตั้งค่าระบบ > ความเป็นส่วนตัวและความปลอดภัย > การบันทึกหน้าจอ	需要在 系統設定 > 隱私權與安全性 > 螢幕錄製 中授權 CorvaneHost
运行时阻止显示器休眠	Keep the display awake while running	実行中はディスプレイをスリープさせない	ไม่ให้จอภาพพักหน้าจอขณะทำงาน	執行時防止顯示器進入睡眠
显示器休眠后无法采集画面。若使用 HDMI 虚拟显示器可关闭。	The screen can’t be captured while the display sleeps. Turn this off if you use an HDMI dummy display.	ディスプレイがスリープすると画面を取り込めません。HDMI ダミーディスプレイを使っている場合はオフにできます。	เมื่อจอภาพพักหน้าจอจะจับภาพหน้าจอไม่ได้ หากใช้จอเสมือน HDMI สามารถปิดตัวเลือกนี้ได้	顯示器進入睡眠後無法擷取畫面。若使用 HDMI 虛擬顯示器可關閉。
系统权限	System Permissions	システムの権限	สิทธิ์ของระบบ	系統權限
屏幕录制	Screen Recording	画面収録	การบันทึกหน้าจอ	螢幕錄製
辅助功能（键鼠控制 / 窗口缩放）	Accessibility (keyboard/mouse control, window resizing)	アクセシビリティ（キーボード・マウス操作 / ウインドウのサイズ変更）	การช่วยการเข้าถึง (ควบคุมคีย์บอร์ด/เมาส์ และปรับขนาดหน้าต่าง)	輔助使用（鍵盤滑鼠控制 / 視窗縮放）
授权屏幕录制后通常需要退出并重新打开本 App。	After allowing Screen Recording, you usually need to quit and reopen the app.	画面収録を許可したあとは、通常この App をいったん終了して開き直す必要があります。	หลังจากอนุญาตการบันทึกหน้าจอ โดยปกติต้องปิดแอปนี้แล้วเปิดใหม่	授權螢幕錄製後通常需要結束並重新開啟本 App。
去授权	Allow…	許可…	อนุญาต…	前往授權
连接信息（%@）	Connection Info (%@)	接続情報（%@）	ข้อมูลการเชื่อมต่อ (%@)	連線資訊（%@）
未检测到网络	No network detected	ネットワークが見つかりません	ไม่พบเครือข่าย	未偵測到網路
端口 8900（控制）· 8901（视频/键鼠）· 8902（文件）	Ports 8900 (control) · 8901 (video/input) · 8902 (files)	ポート 8900（制御）· 8901（映像/キーボード・マウス）· 8902（ファイル）	พอร์ต 8900 (ควบคุม) · 8901 (วิดีโอ/คีย์บอร์ดและเมาส์) · 8902 (ไฟล์)	連接埠 8900（控制）· 8901（影像/鍵鼠）· 8902（檔案）
访问密码	Access Password	アクセスパスワード	รหัสผ่านสำหรับเข้าถึง	存取密碼
重新生成密码	Generate a New Password	新しいパスワードを生成	สร้างรหัสผ่านใหม่	重新產生密碼
已连接 %1$@ 台 · 视频流 %2$@	%1$@ connected · %2$@ streams	%1$@ 台接続中 · 映像ストリーム %2$@	เชื่อมต่ออยู่ %1$@ เครื่อง · สตรีมวิดีโอ %2$@	已連線 %1$@ 台 · 視訊串流 %2$@
停止服务	Stop Service	サービスを停止	หยุดบริการ	停止服務
启动服务	Start Service	サービスを開始	เริ่มบริการ	啟動服務
退出	Quit	終了	ออก	結束
服务运行中	Service running	サービス実行中	บริการกำลังทำงาน	服務執行中
正在启动…	Starting…	起動中…	กำลังเริ่ม…	正在啟動…
已停止	Stopped	停止中	หยุดแล้ว	已停止
启动失败：%@	Failed to start: %@	起動に失敗しました：%@	เริ่มไม่สำเร็จ: %@	啟動失敗：%@
CorvaneHost 正在提供远程控制服务	CorvaneHost is providing remote control	CorvaneHost がリモート操作サービスを提供しています	CorvaneHost กำลังให้บริการควบคุมระยะไกล	CorvaneHost 正在提供遠端控制服務
需要在 系统设置 > 隐私与安全性 > 辅助功能 中授权 CorvaneHost	Allow CorvaneHost in System Settings > Privacy & Security > Accessibility	システム設定 > プライバシーとセキュリティ > アクセシビリティ で CorvaneHost を許可してください	โปรดอนุญาต CorvaneHost ใน การตั้งค่าระบบ > ความเป็นส่วนตัวและความปลอดภัย > การช่วยการเข้าถึง	需要在 系統設定 > 隱私權與安全性 > 輔助使用 中授權 CorvaneHost
需要屏幕录制权限	Screen Recording permission is required	画面収録の権限が必要です	ต้องได้รับสิทธิ์การบันทึกหน้าจอ	需要螢幕錄製權限
局域网 / Tailscale 直连	LAN / Tailscale direct	LAN / Tailscale 直接接続	LAN / Tailscale แบบเชื่อมต่อตรง	區域網路 / Tailscale 直連
剩余 %1$@ 分 %2$@ 秒	%1$@ min %2$@ s left	残り %1$@ 分 %2$@ 秒	เหลืออีก %1$@ นาที %2$@ วินาที	剩餘 %1$@ 分 %2$@ 秒
Mac 拒绝了连接	The Mac refused the connection	Mac が接続を拒否しました	Mac ปฏิเสธการเชื่อมต่อ	Mac 拒絕了連線
不在同一网络时使用：通过信令服务器找到 Mac，优先点对点直连，打不通自动走中继。	Use when you’re not on the same network: the Mac is found through the signaling server, a direct peer-to-peer connection is tried first, and a relay is used automatically if that fails.	同じネットワークにいないときに使います。シグナリングサーバー経由で Mac を見つけ、ピアツーピアの直接接続を優先し、つながらない場合は自動的にリレーを使います。	ใช้เมื่อไม่ได้อยู่ในเครือข่ายเดียวกัน: ค้นหา Mac ผ่านเซิร์ฟเวอร์ส่งสัญญาณ เชื่อมต่อตรงแบบเพียร์ทูเพียร์ก่อน หากเชื่อมต่อไม่ได้จะใช้รีเลย์โดยอัตโนมัติ	不在同一網路時使用：透過信令伺服器找到 Mac，優先點對點直連，連不通時自動改走中繼。
不在同一网络时使用：通过信令服务器找到 Mac，优先点对点直连，打不通自动走中继。\n设备 ID 在被控 Mac 菜单栏 →「网络与穿透设置」里查看。	Use when you’re not on the same network: the Mac is found through the signaling server, a direct peer-to-peer connection is tried first, and a relay is used automatically if that fails.\nFind the device ID on the Mac you control, in its menu bar → “Network & Remote Access”.	同じネットワークにいないときに使います。シグナリングサーバー経由で Mac を見つけ、ピアツーピアの直接接続を優先し、つながらない場合は自動的にリレーを使います。\nデバイス ID は、操作する Mac のメニューバー →「ネットワークとリモートアクセス」で確認できます。	ใช้เมื่อไม่ได้อยู่ในเครือข่ายเดียวกัน: ค้นหา Mac ผ่านเซิร์ฟเวอร์ส่งสัญญาณ เชื่อมต่อตรงแบบเพียร์ทูเพียร์ก่อน หากเชื่อมต่อไม่ได้จะใช้รีเลย์โดยอัตโนมัติ\nดู ID อุปกรณ์ได้ที่แถบเมนูของ Mac ที่ต้องการควบคุม → “เครือข่ายและการเข้าถึงระยะไกล”	不在同一網路時使用：透過信令伺服器找到 Mac，優先點對點直連，連不通時自動改走中繼。\n裝置 ID 可在受控 Mac 的選單列 →「網路與穿透設定」中查看。
中继	Relay	リレー	รีเลย์	中繼
使用「外网穿透」连接时：先尝试点对点直连（P2P，延迟最低），打不通时自动改走中继服务器。公司网络、对称型 NAT 等打洞总失败的环境，可开启强制中继省去约 3 秒等待。画面和文件全程端到端加密。	With Remote Access, a direct peer-to-peer connection (P2P, lowest latency) is tried first; if it can’t get through, the relay server is used automatically. On networks where hole punching always fails, such as office networks or symmetric NAT, turn on Always Use Relay to skip the wait of about 3 seconds. Video and files are end-to-end encrypted all the way.	「リモートアクセス」で接続するときは、まずピアツーピアの直接接続（P2P、最も低遅延）を試し、つながらない場合は自動的にリレーサーバーに切り替えます。社内ネットワークや対称型 NAT などホールパンチングが常に失敗する環境では、リレーを強制すると約 3 秒の待ち時間を省けます。画面とファイルは常にエンドツーエンドで暗号化されます。	เมื่อเชื่อมต่อผ่าน “การเข้าถึงระยะไกล” ระบบจะลองเชื่อมต่อตรงแบบเพียร์ทูเพียร์ (P2P ซึ่งมีความหน่วงต่ำที่สุด) ก่อน หากเชื่อมต่อไม่ได้จะเปลี่ยนไปใช้เซิร์ฟเวอร์รีเลย์โดยอัตโนมัติ ในเครือข่ายที่เจาะ NAT ไม่สำเร็จเสมอ เช่น เครือข่ายบริษัทหรือ NAT แบบสมมาตร สามารถเปิดบังคับใช้รีเลย์เพื่อข้ามการรอประมาณ 3 วินาทีได้ ภาพและไฟล์เข้ารหัสแบบต้นทางถึงปลายทางตลอดเส้นทาง	使用「外網穿透」連線時：先嘗試點對點直連（P2P，延遲最低），連不通時自動改走中繼伺服器。公司網路、對稱型 NAT 等打洞總是失敗的環境，可開啟強制中繼，省去約 3 秒等待。畫面和檔案全程端對端加密。
例如 signal.example.com	e.g. signal.example.com	例：signal.example.com	เช่น signal.example.com	例如 signal.example.com
保存	Save	保存	บันทึก	儲存
信令服务器	Signaling Server	シグナリングサーバー	เซิร์ฟเวอร์ส่งสัญญาณ	信令伺服器
信令服务器返回错误：%@	Signaling server error: %@	シグナリングサーバーがエラーを返しました：%@	เซิร์ฟเวอร์ส่งสัญญาณแจ้งข้อผิดพลาด: %@	信令伺服器傳回錯誤：%@
信令服务器需要自行部署在一台有公网 IP 的服务器上（见随附的 CorvaneRelay 说明，Docker 一键启动）。	You deploy the signaling server yourself on a server with a public IP (see the included CorvaneRelay guide; it starts with one Docker command).	シグナリングサーバーは、パブリック IP を持つサーバーにご自身で設置する必要があります（付属の CorvaneRelay の説明を参照。Docker でワンコマンド起動できます）。	ต้องติดตั้งเซิร์ฟเวอร์ส่งสัญญาณเองบนเซิร์ฟเวอร์ที่มี IP สาธารณะ (ดูคู่มือ CorvaneRelay ที่แนบมา เริ่มใช้งานได้ด้วยคำสั่ง Docker คำสั่งเดียว)	信令伺服器需要自行部署在一台有公用 IP 的伺服器上（見隨附的 CorvaneRelay 說明，Docker 一鍵啟動）。
信令服务器，例如 signal.example.com	Signaling server, e.g. signal.example.com	シグナリングサーバー（例：signal.example.com）	เซิร์ฟเวอร์ส่งสัญญาณ เช่น signal.example.com	信令伺服器，例如 signal.example.com
在手机或电脑端新建连接时选择「外网穿透」，填入同一个信令服务器、设备 ID 和访问密码。	When adding a connection on your phone or computer, choose “Remote Access” and enter the same signaling server, device ID and access password.	スマートフォンやパソコンで新しい接続を作成するときに「リモートアクセス」を選び、同じシグナリングサーバー、デバイス ID、アクセスパスワードを入力してください。	เมื่อสร้างการเชื่อมต่อใหม่บนโทรศัพท์หรือคอมพิวเตอร์ ให้เลือก “การเข้าถึงระยะไกล” แล้วกรอกเซิร์ฟเวอร์ส่งสัญญาณ ID อุปกรณ์ และรหัสผ่านสำหรับเข้าถึงชุดเดียวกันนี้	在手機或電腦端新增連線時選擇「外網穿透」，填入同一個信令伺服器、裝置 ID 和存取密碼。
在线，可从外网连接	Online, reachable from anywhere	オンライン（外部ネットワークから接続できます）	ออนไลน์ เชื่อมต่อจากภายนอกได้	線上，可從外網連線
地址格式不正确	Invalid address	アドレスの形式が正しくありません	รูปแบบที่อยู่ไม่ถูกต้อง	位址格式不正確
复制	Copy	コピー	คัดลอก	拷貝
外网穿透	Remote Access	リモートアクセス	การเข้าถึงระยะไกล	外網穿透
外网穿透在线 · 设备 ID %@	Remote Access online · Device ID %@	リモートアクセス オンライン · デバイス ID %@	การเข้าถึงระยะไกลออนไลน์ · ID อุปกรณ์ %@	外網穿透已上線 · 裝置 ID %@
外网穿透未开启	Remote Access is off	リモートアクセスはオフです	การเข้าถึงระยะไกลปิดอยู่	外網穿透未開啟
外网穿透连接超时	Remote Access connection timed out	リモートアクセスの接続がタイムアウトしました	การเชื่อมต่อการเข้าถึงระยะไกลหมดเวลา	外網穿透連線逾時
客户端连接信息	Connection Details for Clients	クライアント用の接続情報	ข้อมูลการเชื่อมต่อสำหรับไคลเอนต์	用戶端連線資訊
尚未设置信令服务器地址	No signaling server set	シグナリングサーバーのアドレスが設定されていません	ยังไม่ได้ตั้งค่าที่อยู่เซิร์ฟเวอร์ส่งสัญญาณ	尚未設定信令伺服器位址
尝试次数过多，请稍后再试	Too many attempts. Try again later.	試行回数が多すぎます。しばらくしてからもう一度お試しください	ลองหลายครั้งเกินไป โปรดลองใหม่ภายหลัง	嘗試次數過多，請稍後再試
局域网 / Tailscale	LAN / Tailscale	LAN / Tailscale	LAN / Tailscale	區域網路 / Tailscale
开启后，手机和其他电脑不在同一局域网、也没有 Tailscale 时，可以通过信令服务器找到这台 Mac：优先点对点直连（P2P），打不通时自动走中继。画面与文件全程端到端加密，服务器无法查看。	When on, phones and other computers that are neither on the same LAN nor on Tailscale can find this Mac through the signaling server: a direct peer-to-peer connection (P2P) is preferred, with an automatic fallback to a relay. Video and files are end-to-end encrypted, so the server cannot see them.	オンにすると、スマートフォンや他のパソコンが同じ LAN になく Tailscale もない場合でも、シグナリングサーバー経由でこの Mac を見つけられます。ピアツーピアの直接接続（P2P）を優先し、つながらない場合は自動的にリレーを使います。画面とファイルは常にエンドツーエンドで暗号化され、サーバーからは見えません。	เมื่อเปิดใช้ โทรศัพท์และคอมพิวเตอร์เครื่องอื่นที่ไม่ได้อยู่ใน LAN เดียวกันและไม่มี Tailscale จะค้นหา Mac เครื่องนี้ผ่านเซิร์ฟเวอร์ส่งสัญญาณได้ โดยเชื่อมต่อตรงแบบเพียร์ทูเพียร์ (P2P) ก่อน หากเชื่อมต่อไม่ได้จะใช้รีเลย์โดยอัตโนมัติ ภาพและไฟล์เข้ารหัสแบบต้นทางถึงปลายทางตลอดเส้นทาง เซิร์ฟเวอร์จึงมองไม่เห็น	開啟後，手機和其他電腦不在同一區域網路、也沒有 Tailscale 時，可以透過信令伺服器找到這台 Mac：優先點對點直連（P2P），連不通時自動改走中繼。畫面與檔案全程端對端加密，伺服器無法查看。
开启外网穿透	Enable Remote Access	リモートアクセスを有効にする	เปิดใช้การเข้าถึงระยะไกล	開啟外網穿透
强制中继（跳过 P2P 打洞）	Always use relay (skip P2P hole punching)	常にリレーを使う（P2P ホールパンチングを省略）	บังคับใช้รีเลย์ (ข้ามการเจาะ NAT แบบ P2P)	強制中繼（跳過 P2P 打洞）
当前穿透连接	Active Remote Connections	現在のリモート接続	การเชื่อมต่อระยะไกลที่ใช้งานอยู่	目前的穿透連線
手机和 Mac 在同一局域网，或都装了 Tailscale 时使用。	Use when your phone and the Mac are on the same LAN, or both have Tailscale.	スマートフォンと Mac が同じ LAN にあるとき、または両方に Tailscale が入っているときに使います。	ใช้เมื่อโทรศัพท์และ Mac อยู่ใน LAN เดียวกัน หรือติดตั้ง Tailscale ไว้ทั้งคู่	手機和 Mac 在同一區域網路，或都安裝了 Tailscale 時使用。
断开全部穿透连接	Disconnect All Remote Connections	すべてのリモート接続を切断	ตัดการเชื่อมต่อระยะไกลทั้งหมด	中斷所有穿透連線
无法连接信令服务器：%@	Cannot reach the signaling server: %@	シグナリングサーバーに接続できません：%@	เชื่อมต่อเซิร์ฟเวอร์ส่งสัญญาณไม่ได้: %@	無法連線到信令伺服器：%@
暂无	None	なし	ไม่มี	暫無
更换	Change	変更	เปลี่ยน	更換
更换后，客户端里保存的旧设备 ID 将无法再连接这台 Mac。	After the change, clients that saved the old device ID can no longer connect to this Mac.	変更すると、クライアントに保存されている古いデバイス ID ではこの Mac に接続できなくなります。	หลังจากเปลี่ยน ไคลเอนต์ที่บันทึก ID อุปกรณ์เดิมไว้จะเชื่อมต่อกับ Mac เครื่องนี้ไม่ได้อีก	更換後，用戶端中儲存的舊裝置 ID 將無法再連線到這台 Mac。
更换设备 ID	Change Device ID	デバイス ID を変更	เปลี่ยน ID อุปกรณ์	更換裝置 ID
更换设备 ID？	Change device ID?	デバイス ID を変更しますか？	ต้องการเปลี่ยน ID อุปกรณ์หรือไม่	更換裝置 ID？
服务器看到的公网 IP	Public IP seen by server	サーバーから見えるパブリック IP	IP สาธารณะที่เซิร์ฟเวอร์เห็น	伺服器看到的公用 IP
未开启	Off	オフ	ปิดอยู่	未開啟
本机时间与服务器相差太多，请校准系统时间	This device’s clock is too far off from the server. Please correct the system time.	この端末の時刻がサーバーと大きくずれています。システムの時刻を合わせてください	เวลาของเครื่องนี้ต่างจากเซิร์ฟเวอร์มากเกินไป โปรดตั้งเวลาของระบบให้ถูกต้อง	本機時間與伺服器相差太多，請校正系統時間
正在打开「%@」…	Opening “%@”…	「%@」を開いています…	กำลังเปิด “%@”…	正在開啟「%@」…
正在连接信令服务器…	Connecting to signaling server…	シグナリングサーバーに接続中…	กำลังเชื่อมต่อเซิร์ฟเวอร์ส่งสัญญาณ…	正在連線到信令伺服器…
点对点（P2P）	Peer-to-peer (P2P)	ピアツーピア（P2P）	เพียร์ทูเพียร์ (P2P)	點對點（P2P）
线路	Route	経路	เส้นทาง	線路
网络与穿透设置	Network & Remote Access	ネットワークとリモートアクセス	เครือข่ายและการเข้าถึงระยะไกล	網路與穿透設定
网络与穿透设置…	Network & Remote Access…	ネットワークとリモートアクセス…	เครือข่ายและการเข้าถึงระยะไกล…	網路與穿透設定…
网络与连接	Network & Connections	ネットワークと接続	เครือข่ายและการเชื่อมต่อ	網路與連線
设备 %@	Device %@	デバイス %@	อุปกรณ์ %@	裝置 %@
设备 ID	Device ID	デバイス ID	ID อุปกรณ์	裝置 ID
设备 ID 在被控 Mac 菜单栏 →「网络与穿透设置」里查看，需先在 Mac 上开启外网穿透。	Find the device ID on the Mac you control, in its menu bar → “Network & Remote Access”. Remote Access must be on for that Mac first.	デバイス ID は、操作する Mac のメニューバー →「ネットワークとリモートアクセス」で確認できます。先にその Mac でリモートアクセスを有効にしてください。	ดู ID อุปกรณ์ได้ที่แถบเมนูของ Mac ที่ต้องการควบคุม → “เครือข่ายและการเข้าถึงระยะไกล” โดยต้องเปิดการเข้าถึงระยะไกลบน Mac เครื่องนั้นก่อน	裝置 ID 可在受控 Mac 的選單列 →「網路與穿透設定」中查看，需先在 Mac 上開啟外網穿透。
设备 ID（9 位数字）	Device ID (9 digits)	デバイス ID（9 桁の数字）	ID อุปกรณ์ (ตัวเลข 9 หลัก)	裝置 ID（9 位數字）
访问密码错误	Wrong access password	アクセスパスワードが違います	รหัสผ่านสำหรับเข้าถึงไม่ถูกต้อง	存取密碼錯誤
请先填写信令服务器地址	Enter a signaling server first	先にシグナリングサーバーのアドレスを入力してください	โปรดกรอกที่อยู่เซิร์ฟเวอร์ส่งสัญญาณก่อน	請先填寫信令伺服器位址
这个设备 ID 已被别的 Mac 占用	This device ID is already used by another Mac	このデバイス ID はほかの Mac で使用されています	ID อุปกรณ์นี้ถูก Mac เครื่องอื่นใช้อยู่แล้ว	這個裝置 ID 已被別台 Mac 使用
这台 Mac 不在线（请确认 Mac 上已开启外网穿透）	This Mac is offline (make sure Remote Access is on for the Mac)	この Mac はオフラインです（Mac でリモートアクセスが有効になっているか確認してください）	Mac เครื่องนี้ออฟไลน์อยู่ (โปรดตรวจสอบว่าเปิดการเข้าถึงระยะไกลบน Mac แล้ว)	這台 Mac 不在線上（請確認 Mac 上已開啟外網穿透）
连接到你的 Mac	Connect to Your Mac	お使いの Mac に接続	เชื่อมต่อกับ Mac ของคุณ	連線到你的 Mac
连接失败：%@	Connection failed: %@	接続に失敗しました：%@	เชื่อมต่อไม่สำเร็จ: %@	連線失敗：%@
重新连接	Reconnect	再接続	เชื่อมต่อใหม่	重新連線
隧道协议错误：%@	Tunnel protocol error: %@	トンネルのプロトコルエラー：%@	ข้อผิดพลาดโปรโตคอลของทันเนล: %@	通道協定錯誤：%@
隧道已断开	Tunnel disconnected	トンネルが切断されました	ทันเนลถูกตัดการเชื่อมต่อ	通道已中斷
隧道握手失败（访问密码可能不对）	Tunnel handshake failed (the access password may be wrong)	トンネルのハンドシェイクに失敗しました（アクセスパスワードが間違っている可能性があります）	การแฮนด์เชกของทันเนลล้มเหลว (รหัสผ่านสำหรับเข้าถึงอาจไม่ถูกต้อง)	通道交握失敗（存取密碼可能不正確）
需与 Mac 上填写的信令服务器一致。	Must match the signaling server entered on the Mac.	Mac に入力したシグナリングサーバーと同じにしてください。	ต้องตรงกับเซิร์ฟเวอร์ส่งสัญญาณที่กรอกไว้บน Mac	需與 Mac 上填寫的信令伺服器一致。
默认信令服务器	Default Signaling Server	デフォルトのシグナリングサーバー	เซิร์ฟเวอร์ส่งสัญญาณเริ่มต้น	預設信令伺服器
默认强制中继（跳过 P2P 打洞）	Always use relay by default (skip P2P hole punching)	デフォルトで常にリレーを使う（P2P ホールパンチングを省略）	บังคับใช้รีเลย์เป็นค่าเริ่มต้น (ข้ามการเจาะ NAT แบบ P2P)	預設強制中繼（跳過 P2P 打洞）
此 Mac 正在被远程使用	This Mac is being used remotely	この Mac はリモートで使用中です	Mac เครื่องนี้กำลังถูกใช้งานจากระยะไกล	此 Mac 正在被遠端使用
本机紧急退出：按 ⌃⌥⌘⎋（随后会锁屏）	Emergency exit on this Mac: press ⌃⌥⌘⎋ (the screen will lock)	この Mac で緊急解除：⌃⌥⌘⎋ を押す（その後、画面がロックされます）	ออกฉุกเฉินที่เครื่องนี้: กด ⌃⌥⌘⎋ (หน้าจอจะล็อกหลังจากนั้น)	本機緊急結束：按 ⌃⌥⌘⎋（隨後會鎖定螢幕）
本机紧急退出：按 Ctrl+Alt+Super+Esc（随后会锁屏）	Emergency exit on this Mac: press Ctrl+Alt+Super+Esc (the screen will lock)	この Mac で緊急解除：Ctrl+Alt+Super+Esc を押す（その後、画面がロックされます）	ออกฉุกเฉินที่เครื่องนี้: กด Ctrl+Alt+Super+Esc (หน้าจอจะล็อกหลังจากนั้น)	本機緊急結束：按 Ctrl+Alt+Super+Esc（隨後會鎖定螢幕）
黑屏模式需要辅助功能权限	Privacy screen requires the Accessibility permission	黒画面モードにはアクセシビリティの権限が必要です	โหมดจอดำต้องใช้สิทธิ์การช่วยการเข้าถึง	黑屏模式需要輔助使用權限
锁屏与黑屏模式	Lock Screen & Privacy Screen	画面ロックと黒画面モード	ล็อกหน้าจอและโหมดจอดำ	鎖定螢幕與黑屏模式
黑屏中	Privacy screen on	黒画面中	จอดำอยู่	黑屏中
已锁屏	Locked	ロック中	ล็อกอยู่	已鎖定
允许远程解锁	Allow remote unlock	リモートでのロック解除を許可	อนุญาตการปลดล็อกระยะไกล	允許遠端解鎖
开启后，客户端可以输入这台 Mac 的登录密码远程解锁。密码加密传输，不会被保存。	When on, a client can unlock this Mac remotely by entering its login password. The password is sent encrypted and never stored.	オンにすると、クライアントからこの Mac のログインパスワードを入力してリモートでロックを解除できます。パスワードは暗号化して送信され、保存されません。	เมื่อเปิดใช้ ไคลเอนต์สามารถป้อนรหัสผ่านเข้าสู่ระบบของ Mac เครื่องนี้เพื่อปลดล็อกจากระยะไกลได้ รหัสผ่านจะถูกเข้ารหัสระหว่างส่งและจะไม่ถูกบันทึกไว้	開啟後，用戶端可以輸入這台 Mac 的登入密碼遠端解鎖。密碼加密傳輸，不會被儲存。
远程使用时自动黑屏	Privacy screen during remote use	リモート使用中は自動で黒画面にする	เปิดโหมดจอดำอัตโนมัติเมื่อใช้งานระยะไกล	遠端使用時自動黑屏
远程解锁成功后，物理屏幕显示黑屏并屏蔽本机键盘鼠标；本机按 ⌃⌥⌘⎋ 可紧急退出并锁屏。	After a successful remote unlock, the physical screen goes black and this Mac’s keyboard and mouse are blocked; press ⌃⌥⌘⎋ on this Mac for an emergency exit that locks the screen.	リモートでロックを解除すると、実際の画面を黒くしてこの Mac のキーボードとマウスを無効にします。この Mac で ⌃⌥⌘⎋ を押すと緊急解除して画面をロックします。	หลังปลดล็อกระยะไกลสำเร็จ หน้าจอจริงจะเป็นสีดำและบล็อกคีย์บอร์ดกับเมาส์ของเครื่องนี้ กด ⌃⌥⌘⎋ ที่เครื่องนี้เพื่อออกฉุกเฉินและล็อกหน้าจอ	遠端解鎖成功後，實體螢幕顯示黑屏並封鎖本機鍵盤滑鼠；在本機按 ⌃⌥⌘⎋ 可緊急結束並鎖定螢幕。
断开后自动锁屏	Lock after disconnect	切断後に自動で画面をロック	ล็อกหน้าจออัตโนมัติเมื่อตัดการเชื่อมต่อ	中斷連線後自動鎖定螢幕
最后一个客户端断开且处于黑屏模式时，撤掉黑屏并锁定这台 Mac。	When the last client disconnects while the privacy screen is on, remove it and lock this Mac.	黒画面モード中に最後のクライアントが切断されると、黒画面を解除してこの Mac をロックします。	เมื่อไคลเอนต์รายสุดท้ายตัดการเชื่อมต่อขณะอยู่ในโหมดจอดำ จะเอาจอดำออกและล็อก Mac เครื่องนี้	最後一個用戶端中斷連線且處於黑屏模式時，移除黑屏並鎖定這台 Mac。
退出黑屏模式	Turn Off Privacy Screen	黒画面モードを終了	ออกจากโหมดจอดำ	結束黑屏模式)table";
    return kTable;
}

}  // namespace corvane
