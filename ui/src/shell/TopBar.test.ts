import { describe, expect, it } from 'vitest';
import { profileSummaryOf } from './ShellContext';
import { profileLabels } from './TopBar';

describe('the profile button', () => {
  it.each<[unknown, { initial: string; name: string; subtitle: string }]>([
    [null, { initial: '师', name: '个人信息', subtitle: '资料待完善' }],
    [{}, { initial: '师', name: '个人信息', subtitle: '资料待完善' }],
    [{ nickname: '  王老师 ', subjects: ['数学', ' ', '物理', '化学'] }, { initial: '王', name: '王老师', subtitle: '数学 · 物理' }],
    [{ nickname: '   ', subjects: ['语文'] }, { initial: '师', name: '个人信息', subtitle: '语文' }],
    [{ nickname: '𠀋老师', subjects: [5, '英语'] }, { initial: '𠀋', name: '𠀋老师', subtitle: '英语' }],
  ])('%j', (profile, labels) => {
    expect(profileLabels(profileSummaryOf(profile))).toEqual(labels);
  });

  it('keeps the avatar path only when it is set', () => {
    expect(profileSummaryOf({ avatarPath: '' })?.avatarPath).toBeNull();
    expect(profileSummaryOf({ avatarPath: '/w/头像.png' })?.avatarPath).toBe('/w/头像.png');
  });
});
