/*
 * Builds the phone upload page by filling the computer's name into a fixed HTML template. The
 * page's script collects files from three pickers into one list, then posts them one after another
 * to /upload. Each post carries the page's own token query value and the file name, with the raw
 * file as an octet-stream body. A status line and a progress bar track the batch.
 */
#include "sync/phone_upload_page.hpp"

#include "core/html_text.hpp"

namespace qv::sync {

namespace {

constexpr std::string_view kPlaceholder = "{{COMPUTER_NAME}}";

// Each picker adds its files to one shared list, and resetting the input lets the same file be
// picked again. Uploads run strictly in order and each waits for the previous reply. A reply
// outside 200–299 throws with its body text as the message; the error is shown and the loop moves
// on to the next file. The bar counts finished files whether they succeeded or failed. The success
// line replaces the status only when at least one file succeeded, so if every file failed the last
// error stays visible.
constexpr std::string_view kTemplate = R"PAGE(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,maximum-scale=1">
<title>传到 Quorvane</title>
<style>
body{margin:0;background:#f6f7fb;color:#1f2430;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif}
main{max-width:480px;margin:0 auto;padding:24px 18px 40px}
h1{font-size:24px;margin:0 0 8px}
.computer{color:#667085;font-size:14px;margin:0 0 16px}
.card{background:#fff;border:1px solid #e7ebf2;border-radius:16px;padding:16px;box-shadow:0 8px 24px rgba(31,36,48,.06)}
.card input[type=file]{display:none}
label,button{display:block;box-sizing:border-box;width:100%;margin:0 0 10px;font-size:16px;font-weight:650;padding:14px 12px;border-radius:12px;border:1px solid #d8dee9;background:#fff;color:#1f2430;text-align:center}
button{background:linear-gradient(135deg,#6d5efc,#5a4ae0);color:#fff;border:none}
button:disabled{opacity:.5}
progress{display:block;width:100%;height:10px;margin:0 0 10px}
.status{font-size:14px;color:#475467}
.status.ok{color:#1f7a4c;font-weight:bold}
.status.err{color:#b42318}
</style>
</head>
<body>
<main>
<h1>传到 Quorvane</h1>
<p class="computer">当前电脑：{{COMPUTER_NAME}}</p>
<div class="card">
<input id="images" type="file" accept="image/*" multiple>
<input id="videos" type="file" accept="video/*" multiple>
<input id="files" type="file" multiple>
<label for="images">选择图片</label>
<label for="videos">选择视频</label>
<label for="files">选择文件</label>
<button id="send" type="button">上传</button>
<progress id="bar" value="0" max="100" hidden></progress>
<div id="status" class="status">可一次选择多个文件，无需注册登录。</div>
</div>
</main>
<script>
(function(){
var token=new URLSearchParams(location.search).get("token")||"";
var chosen=[];
var statusLine=document.getElementById("status");
var bar=document.getElementById("bar");
var send=document.getElementById("send");
function show(text,kind){statusLine.textContent=text;statusLine.className="status"+(kind?" "+kind:"");}
["images","videos","files"].forEach(function(id){
var input=document.getElementById(id);
input.addEventListener("change",function(){
for(var i=0;i<input.files.length;i++){chosen.push(input.files[i]);}
input.value="";
show("已选择 "+chosen.length+" 个文件");
});
});
send.addEventListener("click",async function(){
if(chosen.length===0){show("请先选择文件");return;}
send.disabled=true;bar.hidden=false;bar.value=0;
var done=0,succeeded=0,total=chosen.length;
for(var i=0;i<total;i++){
var file=chosen[i];
show("正在上传 "+(i+1)+"/"+total+"："+file.name);
try{
var reply=await fetch("/upload?token="+encodeURIComponent(token)+"&filename="+encodeURIComponent(file.name),{method:"POST",headers:{"Content-Type":"application/octet-stream"},body:file});
if(reply.status<200||reply.status>299){throw new Error(await reply.text());}
succeeded++;
}catch(e){
show("上传失败："+((e&&e.message)||"请重试"),"err");
}
done++;
bar.value=Math.round(done*100/total);
}
if(succeeded>0){show("已成功传到电脑（"+succeeded+" 个文件）","ok");}
send.disabled=false;
});
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// Delegates entirely to text::html_escape, so the page and other callers of this header escape in
// the same way.
std::string html_escape(std::string_view raw) { return text::html_escape(raw); }

// Escaping before substitution keeps the name inside the paragraph's text; for example, "A&B<1>"
// appears as "A&amp;B&lt;1&gt;". Only the first placeholder is replaced, and the template holds it
// exactly once.
std::string phone_upload_page_html(std::string_view computer_name) {
  std::string page(kTemplate);
  const auto at = page.find(kPlaceholder);
  page.replace(at, kPlaceholder.size(), html_escape(computer_name));
  return page;
}

}  // namespace qv::sync
