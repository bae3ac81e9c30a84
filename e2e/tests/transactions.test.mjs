// The affairs page in a real browser: a pending item with a reminder is created through
// its dialog, shows in the list with its due time, and is completed into the recycle bin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserRun, openWorkspace, pageCommand, saveScreenshot, shellReady, statusText } from './support.mjs';

const run = browserRun({ folders: { place: 'qv-e2e-tasks-' } });


test('a pending item with a reminder is created, listed and completed', async () => {
  const page = await run.browser.context.newPage();
  await openWorkspace(page, run.host, run.place, '/transactions');
  await page.getByText('暂无待处理事项').waitFor();

  await page.getByRole('button', { name: '待处理', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '新建待处理' });
  await dialog.waitFor();
  // The title field has the focus once the dialog is open.
  await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === '例如：准备下周公开课材料');

  // A check keeps the dialog open.
  await dialog.getByRole('button', { name: '保存', exact: true }).click();
  assert.equal(await dialog.getByRole('alert').textContent(), '请填写待处理内容。');

  // Tomorrow, so that the reminder is not due while the test runs.
  const day = new Date();
  day.setDate(day.getDate() + 1);
  const pad = (n) => String(n).padStart(2, '0');
  const date = `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
  await page.getByPlaceholder('例如：准备下周公开课材料').fill('准备公开课材料');
  await page.getByPlaceholder('补充说明').fill('打印教案两份');
  await dialog.getByLabel('截止日期').fill(date);
  await dialog.getByLabel('需要提醒').check();
  await dialog.getByLabel('时间').fill('14:30');
  await dialog.getByLabel('优先级').selectOption('high');
  await dialog.getByRole('button', { name: '保存', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });

  const card = page.locator('.tx-task', { hasText: '准备公开课材料' });
  await card.waitFor();
  assert.match(await card.textContent(), new RegExp(`高准备公开课材料.*到期时间 ${day.getMonth() + 1}月${day.getDate()}日 14:30`));
  assert.match(await statusText(page), /待处理已保存。/);

  // What the store holds: the markers, the due time and one reminder at it.
  const [task] = await pageCommand(page, 'task_list', { status: 'pending' });
  assert.equal(task.description, '[[priority:high]]\n[[remind:1]]\n打印教案两份');
  assert.equal(task.dueAt, new Date(day.getFullYear(), day.getMonth(), day.getDate(), 14, 30).toISOString());
  const reminders = (await pageCommand(page, 'reminder_list', {})).filter((r) => r.targetId === task.id);
  assert.deepEqual(reminders.map((r) => r.scheduledAt), [task.dueAt]);

  await saveScreenshot(page, 'transactions.png', { settle: 300 });

  await card.getByRole('button', { name: '已完成' }).click();
  await card.waitFor({ state: 'detached' });
  await page.getByText('暂无待处理事项').waitFor();
  assert.match(await statusText(page), /事项已完成并移入回收站，可在回收站恢复。/);
  assert.deepEqual(await pageCommand(page, 'task_list', { status: 'pending' }), []);
  await page.close();
});

test('a collected notification is added to the pending items once', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.origin + '/transactions');
  await shellReady(page);

  await page.locator('.tx-page__actions').getByRole('button', { name: '收录通知' }).click();
  const collect = page.getByRole('dialog', { name: '收录通知' });
  await collect.waitFor();
  await collect.getByLabel('通知类型').selectOption('meeting');
  await collect.getByLabel('通知内容').fill('\n  关于周三教研会议的通知 \n请各位老师  下午三点到会议室。');
  assert.equal(await collect.getByLabel('通知标题').inputValue(), '关于周三教研会议的通知');
  await saveScreenshot(page, 'transactions-collect.png', { settle: 300 });
  await collect.getByRole('button', { name: '保存通知' }).click();
  await collect.waitFor({ state: 'detached' });

  const notice = page.locator('.tx-notice', { hasText: '关于周三教研会议的通知' });
  await notice.waitFor();
  assert.match(await notice.textContent(), /会议通知关于周三教研会议的通知关于周三教研会议的通知 请各位老师 下午三点到会议室。/);

  await notice.getByRole('button', { name: '加入待处理' }).click();
  const add = page.getByRole('dialog', { name: '加入待处理' });
  await add.getByRole('button', { name: '确认加入' }).click();
  await add.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /已加入待处理。/);
  assert.equal(await notice.getByRole('button', { name: '已加入' }).isDisabled(), true);
  const card = page.locator('.tx-task', { hasText: '关于周三教研会议的通知' });
  await card.waitFor();
  assert.match(await card.textContent(), /正常关于周三教研会议的通知到期时间 \d+月\d+日查看/);

  const [task] = await pageCommand(page, 'task_list', { status: 'pending' });
  assert.match(task.description, /^\[\[priority:normal\]\]\n\[\[remind:0\]\]\n关于周三教研会议的通知 请各位老师 下午三点到会议室。$/);
  assert.equal(new Date(task.dueAt).getHours(), 23);
  assert.equal(new Date(task.dueAt).getMinutes(), 59);

  // Completing it makes the notification addable again.
  await card.getByRole('button', { name: '已完成' }).click();
  await card.waitFor({ state: 'detached' });
  await notice.getByRole('button', { name: '加入待处理' }).waitFor();
  await page.close();
});
