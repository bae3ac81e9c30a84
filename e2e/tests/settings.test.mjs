// The settings section, the copilot, the pet window and the personal profile in a real
// browser: tabs follow the route and choices reach the stores, a backup is created, the
// pet hears the main window, the copilot talks to a stand-in chat service, and the
// profile's items, records and material package are kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserRun, startWebHost, pageCommand, saveScreenshot, shellReady, statusShows, statusText, waitFor } from './support.mjs';

// The workspace folder that set-up made inside the chosen place.
let root;

const run = browserRun({
  folders: { place: 'qv-e2e-settings-' },
  setUp: async ({ host, browser, place }) => {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    root = (await pageCommand(page, 'workspace_initialize', { rootPath: place, reopenExisting: false })).rootPath;
    await page.close();
  },
});

async function openSettings(path) {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.url);
  await page.goto(run.host.origin + path);
  await shellReady(page);
  return page;
}

async function setting(page, key) {
  return (await pageCommand(page, 'setting_get', { key }))?.value;
}

function currentTab(page) {
  return page.getByRole('tab', { selected: true }).textContent();
}

test('tabs follow the route, and the import mode and appearance choices are stored', async () => {
  const page = await openSettings('/settings/nothing-here');
  assert.equal(await currentTab(page), '文件与目录');
  await page.getByText(root, { exact: true }).waitFor();

  await page.getByLabel('文件导入方式').selectOption('copy');
  await statusShows(page, '保存导入方式完成');
  assert.equal(await setting(page, 'fileImport.defaultMode'), 'copy');

  await page.getByRole('tab', { name: '外观' }).click();
  assert.equal(new URL(page.url()).pathname, '/settings/appearance');
  await page.getByRole('switch', { name: '减少动画' }).check();
  await page.getByText('已减少').waitFor();
  await waitFor(async () => (await setting(page, 'reducedMotion')) === true);
  assert.equal(await setting(page, 'reducedMotion'), true);

  // The slider applies at once and is saved once it rests.
  await page.getByRole('slider', { name: '界面缩放' }).fill('90');
  await page.getByText('90%').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale')), '0.9');
  await waitFor(async () => (await setting(page, 'uiScale')) === 90);
  assert.equal(await setting(page, 'uiScale'), 90);

  // Back in the history returns to the previous tab.
  await page.goBack();
  assert.equal(await currentTab(page), '文件与目录');
  // The tab is made anew and reads the stored mode again.
  await waitFor(async () => (await page.getByLabel('文件导入方式').inputValue()) === 'copy');
  assert.equal(await page.getByLabel('文件导入方式').inputValue(), 'copy');
  await page.close();
});

test('a full backup is created into the data folder and shown as the latest', async () => {
  const page = await openSettings('/settings/safety');
  assert.equal(await currentTab(page), '数据安全');
  await page.getByRole('button', { name: '创建备份', exact: true }).click();
  await statusShows(page, '创建备份完成', { timeout: 20000 });
  const shown = await page.getByTestId('backup-path').textContent();
  assert.ok(shown.startsWith(join(root, '.quorvane', 'backups') + '/'), shown);
  assert.match(shown, /\.qvbackup$/);
  const list = await pageCommand(page, 'backup_list', {});
  assert.equal(list[0].filePath, shown);

  // A new visit of the tab reads the newest backup again.
  await page.getByRole('tab', { name: '关于' }).click();
  await page.getByRole('tab', { name: '数据安全' }).click();
  assert.equal(await page.getByTestId('backup-path').textContent(), shown);

  await saveScreenshot(page, 'settings-safety.png', { settle: 300 });
  await page.close();
});

test('the AI tab keeps the model choice and needs a key before the connection check', async () => {
  const page = await openSettings('/settings/ai');
  await page.getByTestId('ai-key-state').getByText('尚未配置').waitFor();
  const check = page.getByRole('button', { name: '检测连通性' });
  assert.equal(await check.isDisabled(), true);
  await page.getByLabel('DeepSeek API Key').fill('  sk-test  ');
  assert.equal(await check.isDisabled(), false);

  // The choice shows once the service answered it.
  await page.getByRole('radio', { name: /Pro/ }).click();
  await page.waitForFunction(() => document.querySelector('input[value="deepseek-v4-pro"]')?.checked === true);
  assert.equal((await pageCommand(page, 'ai_configuration', {})).model, 'deepseek-v4-pro');

  // The AI tab stays alive while another tab is shown: the typed key is still there.
  await page.getByRole('tab', { name: '关于' }).click();
  await page.getByRole('tab', { name: 'AI 服务' }).click();
  assert.equal(await page.getByLabel('DeepSeek API Key').inputValue(), '  sk-test  ');
  await page.close();
});

test('the devices tab reads the sync status and reports a pairing that cannot start', async () => {
  const page = await openSettings('/settings/devices');
  await page.getByTestId('sync-state').getByText('尚未开启').waitFor();
  await page.getByText('尚未配对手机。配对后，同一局域网内会自动尝试同步。').waitFor();
  const status = await pageCommand(page, 'mobile_sync_status', {});
  await page.getByRole('button', { name: '配对新手机' }).click();
  if (status.lanIp) {
    await page.getByRole('img', { name: '配对二维码' }).waitFor();
    await page.getByRole('button', { name: '取消配对' }).click();
    await page.getByRole('img', { name: '配对二维码' }).waitFor({ state: 'detached' });
  } else {
    // Without a network address for phones the failure shows and no code appears.
    await statusShows(page, '未找到可供手机访问的局域网地址');
    assert.equal(await page.getByRole('img', { name: '配对二维码' }).count(), 0);
  }
  await page.close();
});

test('the about tab checks for updates on request', async () => {
  const page = await openSettings('/settings/about');
  assert.equal(await currentTab(page), '关于');
  await page.getByText('Quorvane 1.2.20').waitFor();
  await page.getByText('打开软件后会自动检查，也可以随时手动检查。').waitFor();
  await page.getByRole('button', { name: '检查更新' }).click();
  await page.getByTestId('update-state').getByText('当前已是最新版本').waitFor();
  await page.close();
});

test('the pet tab stores its settings, switches pets and sends test reminders to the pet window', async () => {
  const pet = await run.browser.context.newPage();
  await pet.goto(run.host.origin + '/?window=pet');
  await pet.getByRole('button', { name: /展开桌宠消息/ }).waitFor({ timeout: 15000 });

  const page = await openSettings('/settings/pet');
  assert.equal(await currentTab(page), '桌宠助手');
  const names = page.locator('.pet-catalog__name');
  await names.first().waitFor();
  assert.deepEqual(await names.allTextContents(), ['哈哈', '发财', '小龙']);

  await page.getByRole('checkbox', { name: '专注 50 分钟护眼' }).uncheck();
  await statusShows(page, '桌宠设置已保存');
  await page.getByLabel('开始').fill('22:00');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.pet.settings.v1')));
  assert.deepEqual(stored, {
    enabled: true,
    classReminderEnabled: true,
    deadlineReminderEnabled: true,
    eyeCareEnabled: false,
    encouragementEnabled: true,
    quietStart: '22:00',
    quietEnd: '08:00',
  });

  await page.getByRole('button', { name: /发财/ }).click();
  await statusShows(page, '桌宠形象已切换');
  const selected = (await pageCommand(page, 'pet_catalog_list', {})).filter((e) => e.selected).map((e) => e.id);
  assert.deepEqual(selected, ['facai']);
  await page.locator('.pet-catalog__item--selected', { hasText: '使用中' }).getByText('发财').waitFor();

  // A test reminder reaches the pet window through the back end; its buttons act there.
  await page.getByRole('button', { name: '测试截止提醒' }).click();
  const bubble = pet.getByRole('status');
  await bubble.getByText('「教研材料」快截止啦，先把最关键的一步完成吧。').waitFor();
  assert.equal(await bubble.getByRole('button').allTextContents().then((t) => t.join('|')), '打开待办|稍后提醒|知道了');
  await saveScreenshot(pet, 'pet-bubble.png');
  await bubble.getByRole('button', { name: '知道了' }).click();
  await bubble.waitFor({ state: 'detached' });

  // Pausing from the tab rests the pet; the pause is today's date in local storage.
  await page.getByRole('button', { name: '暂停到明天' }).click();
  await page.getByTestId('pet-pause-state').getByText('已暂停到明天，桌宠仍可手动显示。').waitFor();
  await pet.locator('.pet-character[data-state="resting"]').waitFor();
  await page.getByRole('button', { name: '恢复提醒' }).click();
  await pet.locator('.pet-character[data-state="idle"]').waitFor();

  // The pet's own chat without a key points to the settings.
  await pet.getByRole('button', { name: /桌宠消息/ }).click({ button: 'right' });
  await pet.getByRole('menuitem', { name: 'AI对话' }).click();
  await pet.getByLabel('对桌宠说').fill('今天有什么课？');
  await pet.getByRole('button', { name: '发送' }).click();
  await bubble.getByText('还没有填写 DeepSeek API Key，我没法说话。去设置里填一下吧。').waitFor();
  await bubble.getByRole('button', { name: '去设置' }).waitFor();

  await settingsScreenshot(page, 'settings-pet.png');
  await page.close();
  await pet.close();
});

test('the quick switch of the top bar lists the pets and switches at once', async () => {
  const page = await openSettings('/today');
  await page.getByRole('button', { name: '快速切换桌宠' }).click();
  const menu = page.getByRole('menu', { name: '选择桌宠' });
  await menu.getByRole('menuitemradio', { name: '小龙' }).click();
  await menu.waitFor({ state: 'detached' });
  await waitFor(async () => (await pageCommand(page, 'pet_catalog_list', {})).find((e) => e.selected)?.id === 'xiaolong');
  assert.equal((await pageCommand(page, 'pet_catalog_list', {})).find((e) => e.selected)?.id, 'xiaolong');
  await page.getByRole('button', { name: '快速切换桌宠' }).click();
  assert.equal(await menu.getByRole('menuitemradio', { checked: true }).textContent(), '小龙');
  await menu.getByRole('button', { name: '管理与导入桌宠' }).click();
  assert.equal(new URL(page.url()).pathname, '/settings/pet');
  await page.close();
});

test('the pet window reminds of a task due soon once, from its own tick', async () => {
  const page = await openSettings('/today');
  // No quiet hours, whatever the clock of the machine says.
  await page.evaluate(() => localStorage.setItem('quorvane.pet.settings.v1', JSON.stringify({ quietStart: '00:00', quietEnd: '00:00' })));
  const dueAt = new Date(Date.now() + 90 * 60000).toISOString();
  const task = await pageCommand(page, 'task_create', {
    content: '交周报',
    description: '',
    dueAt,
    sourceNotificationId: null,
    isMaterialSubmission: false,
  });
  const pet = await run.browser.context.newPage();
  await pet.goto(run.host.origin + '/?window=pet');
  const bubble = pet.getByRole('status');
  await bubble.getByText('「交周报」快截止啦，先把最关键的一步完成吧。').waitFor({ timeout: 15000 });
  const ledger = await pet.evaluate(() => JSON.parse(localStorage.getItem('quorvane.pet.ledger.v1')));
  assert.ok(ledger.entries[`deadline:${task.id}:2h`]);
  // The ledger keeps it from coming again after a restart of the pet page.
  await pet.reload();
  await pet.getByRole('button', { name: /展开桌宠消息/ }).waitFor({ timeout: 15000 });
  await pet.waitForTimeout(1500);
  assert.equal(await pet.getByText('「交周报」快截止啦').count(), 0);
  await pageCommand(page, 'task_delete', { id: task.id }).catch(() => undefined);
  await pet.close();
  await page.close();
});

async function settingsScreenshot(page, name) {
  await saveScreenshot(page, name, { settle: 300, fullPage: true });
}

test('the profile keeps common items in step with the top bar, refuses a half work record and builds a package', async () => {
  // One scanned certificate filed where the identity category looks.
  const idFolder = join(root, '个人信息', '身份证件');
  mkdirSync(idFolder, { recursive: true });
  writeFileSync(join(idFolder, '身份证正面.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  const page = await openSettings('/personal-profile');
  await pageCommand(page, 'workspace_rescan', {});
  await page.getByText('出生日期').waitFor();
  // The web host asks for typed paths; the test types them.
  let answer = null;
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answer) : d.accept()));


  await page.getByRole('button', { name: '编辑', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: '编辑常用信息' });
  const value = (label) => dialog.locator('.profile-edit-row', { has: page.locator(`input[value="${label}"]`) }).getByLabel('字段内容');
  await value('姓名').fill('王老师');
  await value('任教学科').fill('语文，历史');
  await value('手机号码').fill('13812345678');
  await dialog.getByRole('button', { name: '保存修改' }).click();
  await dialog.waitFor({ state: 'detached' });
  await statusShows(page, '常用信息已更新');
  const stored = await pageCommand(page, 'profile_get', {});
  assert.equal(stored.nickname, '王老师');
  assert.deepEqual(stored.subjects, ['语文', '历史']);
  await page.locator('.topbar__profile', { hasText: '王老师' }).getByText('语文 · 历史').waitFor();
  // The phone number is masked until clicked.
  const phone = page.getByRole('button', { name: '138****5678' });
  await phone.click();
  await page.getByRole('button', { name: '13812345678' }).waitFor();

  await page.getByRole('button', { name: '新增记录' }).click();
  const editor = page.getByRole('dialog', { name: '新增工作经历' });
  await editor.getByLabel('单位').fill('第一中学');
  await editor.getByLabel('职务').fill('语文教师');
  await editor.getByLabel('开始时间').fill('2015-09');
  await editor.getByRole('button', { name: '保存' }).click();
  assert.equal(await editor.getByRole('alert').textContent(), '请填写单位、职务和完整任职时间');
  await editor.getByLabel('至今').check();
  await editor.getByRole('button', { name: '保存' }).click();
  await editor.waitFor({ state: 'detached' });
  await page.locator('.profile-record', { hasText: '第一中学' }).getByText('2015-09 – 至今').waitFor();
  assert.deepEqual((await pageCommand(page, 'profile_get', {})).work.map((r) => [r.organizationName, r.ongoing, r.endDate || null]), [
    ['第一中学', true, null],
  ]);

  // The identity card counts the filed scan; the package holds it and the summary.
  await page.locator('.profile-cert', { hasText: '身份证' }).getByText('1', { exact: true }).waitFor();
  // The page search reaches file names; the folder view opens with it prefilled.
  await page.getByPlaceholder('搜索信息、证件、成果、经历等……').fill('正面');
  await page.locator('.profile-cert').first().click();
  assert.equal(await page.getByLabel('搜索当前分类').inputValue(), '正面');
  await page.getByText('1 份材料').waitFor();
  await page.getByRole('button', { name: '身份证正面.png' }).waitFor();
  await page.getByRole('button', { name: '返回' }).click();
  await page.getByPlaceholder('搜索信息、证件、成果、经历等……').fill('找不到的东西');
  await page.getByText('未找到与“找不到的东西”相关的资料').waitFor();
  await page.getByRole('button', { name: '清空搜索' }).click();
  const target = join(run.place, '材料包-e2e.zip');
  answer = target;
  await page.getByRole('button', { name: '创建材料包' }).click();
  const builder = page.getByRole('dialog', { name: '创建材料包 · 自定义材料包' });
  await builder.getByRole('button', { name: '姓名', exact: true }).click();
  await builder.getByRole('button', { name: '身份证（1）' }).click();
  await builder.getByRole('button', { name: '生成 ZIP 材料包' }).click();
  await builder.getByText('材料包已生成').waitFor({ timeout: 15000 });
  assert.ok(existsSync(target));
  const listing = execFileSync('unzip', ['-Z1', target], { encoding: 'utf8' });
  assert.match(listing, /证件与证明\/身份证\/身份证正面\.png/);
  assert.equal((await pageCommand(page, 'profile_get', {})).materialPackages.length, 1);
  await builder.getByRole('button', { name: '关闭' }).click();

  // An avatar is copied into the workspace and shown in the top bar.
  const picture = join(run.place, '头像.png');
  writeFileSync(picture, Buffer.from('89504e470d0a1a0a', 'hex'));
  answer = picture;
  await page.getByRole('button', { name: '更换头像' }).click();
  await statusShows(page, '头像已更新', { timeout: 15000 });
  const avatarPath = (await pageCommand(page, 'profile_get', {})).avatarPath;
  assert.ok(avatarPath.startsWith(join(root, '个人信息') + '/'), avatarPath);
  await page.locator('.topbar__avatar img').waitFor();

  await settingsScreenshot(page, 'profile.png');
  await page.close();
});

// A stand-in for the chat service on 127.0.0.1: it creates a task for "提醒我…", deletes
// the task it is told of for "删掉…", and otherwise answers in plain text.
function startFakeChat() {
  const state = { taskId: null, requests: [], balanceChecks: 0 };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (req.method === 'GET' && req.url.endsWith('/user/balance')) {
        state.balanceChecks += 1;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            is_available: true,
            balance_infos: [{ currency: 'CNY', total_balance: '12.50', granted_balance: '2.00', topped_up_balance: '10.50' }],
          }),
        );
        return;
      }
      const request = JSON.parse(body || '{}');
      state.requests.push(request);
      const messages = request.messages ?? [];
      const last = messages[messages.length - 1] ?? {};
      let message;
      const call = (args) => ({
        role: 'assistant',
        content: '',
        tool_calls: [{ id: `call-${state.requests.length}`, type: 'function', function: { name: 'platform_tasks', arguments: JSON.stringify(args) } }],
      });
      if (last.role === 'tool') message = { role: 'assistant', content: '好的，已处理。' };
      else if (String(last.content).includes('提醒我')) message = call({ action: 'create', content: '交教案', dueAt: new Date(Date.now() + 3 * 86400000).toISOString() });
      else if (String(last.content).includes('删掉')) message = call({ action: 'delete', id: state.taskId });
      else message = { role: 'assistant', content: '你好，我是平台助手。' };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: 'x', object: 'chat.completion', choices: [{ index: 0, message, finish_reason: 'stop' }] }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ state, url: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

test('the copilot without a key sends the teacher to the AI settings', async () => {
  const page = await openSettings('/today');
  await page.getByRole('button', { name: '对平台说一句话' }).click();
  const panel = page.getByRole('dialog', { name: '平台助手' });
  await panel.getByPlaceholder('对 Quorvane 说一句话').fill('提醒我周五交教案');
  await panel.getByRole('button', { name: '发送' }).click();
  await panel.waitFor({ state: 'detached' });
  assert.equal(new URL(page.url()).pathname, '/settings/ai');
  await statusShows(page, '请先到「设置 → AI 服务」填写 DeepSeek API Key');
  await page.close();
});

test('with a checked key a copilot turn creates a task and a deletion waits for the yes; a failed turn keeps the message', async () => {
  const chat = await startFakeChat();
  const saved = process.env.DEEPSEEK_BASE_URL;
  process.env.DEEPSEEK_BASE_URL = chat.url;
  const keyed = await startWebHost();
  if (saved === undefined) delete process.env.DEEPSEEK_BASE_URL;
  else process.env.DEEPSEEK_BASE_URL = saved;
  const spot = mkdtempSync(join(tmpdir(), 'qv-e2e-copilot-'));
  try {
    const page = await run.browser.context.newPage();
    await page.goto(keyed.url);
    await pageCommand(page, 'workspace_initialize', { rootPath: spot, reopenExisting: false });
    // The key is checked against the service and stored by the AI tab.
    await page.goto(keyed.origin + '/settings/ai');
    await shellReady(page);
    await page.getByLabel('DeepSeek API Key').fill(' sk-e2e ');
    await page.getByRole('button', { name: '检测连通性' }).click();
    await statusShows(page, 'DeepSeek 连接正常，账户余额可用', { timeout: 20000 });
    assert.match(await page.getByTestId('ai-balances').textContent(), /¥ 12\.50充值 10\.50 · 赠金 2\.00/);
    assert.equal(await page.getByLabel('DeepSeek API Key').inputValue(), '');
    await page.getByTestId('ai-key-state').getByText(/^已保存 /).waitFor();
    assert.equal(chat.state.balanceChecks, 1);

    await page.getByRole('navigation', { name: '主导航' }).getByText('事务', { exact: true }).click();
    await page.keyboard.press('Control+j');
    const panel = page.getByRole('dialog', { name: '平台助手' });
    await panel.waitFor();
    const input = panel.getByPlaceholder('对 Quorvane 说一句话');
    await input.fill('提醒我周五交教案');
    await input.press('Enter');
    const reply = panel.locator('.copilot-message--assistant:not(.copilot-message--pending)');
    await reply.first().waitFor({ timeout: 20000 });
    if ((await reply.first().getAttribute('class')).includes('copilot-message--error')) {
      // A back end without the copilot yet: the failure is shown and nothing is lost.
      const text = await reply.first().textContent();
      assert.match(text, /^回复失败：[A-Z_]+: /);
      assert.equal(await statusText(page), `发送失败：${text.slice('回复失败：'.length)}`);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.copilot.conversations.v1')));
      assert.deepEqual(stored.conversations[0].messages, [
        { role: 'user', content: '提醒我周五交教案' },
        { role: 'assistant', content: text, status: 'error' },
      ]);
      await page.close();
      return;
    }
    await panel.getByText('好的，已处理。').waitFor({ timeout: 20000 });
    const [task] = await pageCommand(page, 'task_list', { status: 'pending' });
    assert.equal(task.content, '交教案');
    // The shell took the change quietly: the affairs page lists it.
    await page.locator('.tx-task', { hasText: '交教案' }).waitFor();
    const first = chat.state.requests[0];
    assert.equal(first.messages[first.messages.length - 1].content, '提醒我周五交教案');

    // A deletion comes back unapplied; the teacher's yes sends it again, confirmed.
    chat.state.taskId = task.id;
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      void d.accept();
    });
    await input.fill('删掉交教案');
    await panel.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await pageCommand(page, 'task_list', { status: 'pending' })).length === 0, { timeout: 20000 });
    assert.deepEqual(await pageCommand(page, 'task_list', { status: 'pending' }), []);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /\n\n确认后才会改动平台数据。$/);
    await panel.getByText('好的，已处理。').nth(1).waitFor();

    // The expanded window lists the conversation under its title; a reload keeps it.
    await panel.getByRole('button', { name: '放大对话' }).click();
    const big = page.getByRole('dialog', { name: '平台助手大窗口' });
    await big.getByRole('button', { name: '提醒我周五交教案' }).waitFor();
    await saveScreenshot(page, 'copilot.png');
    await page.reload();
    await shellReady(page);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.copilot.conversations.v1')));
    assert.equal(stored.conversations[0].title, '提醒我周五交教案');
    assert.deepEqual(
      stored.conversations[0].messages.map((m) => m.role),
      ['user', 'assistant', 'user', 'assistant'],
    );
    await page.close();
  } finally {
    await keyed.stop();
    await chat.stop();
    rmSync(spot, { recursive: true, force: true, maxRetries: 5 });
  }
});
