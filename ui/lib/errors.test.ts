import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('errorText', () => {
  const unprintable = Object.create(null) as object;
  it.each([
    ['a host rejection string', 'Vault is locked', 'Vault is locked'],
    ['an empty string', '', ''],
    ['an Error', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an object with a message', { message: 'Invalid login credentials', status: 400 }, 'Invalid login credentials'],
    ['an object whose message is not text', { message: 42 }, '[object Object]'],
    ['a number', 503, '503'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['something that cannot be turned into text', unprintable, 'Unknown error'],
  ])('%s', (_, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
