import { describe, expect, it } from 'vitest';
import { DATE_CREATED, DATE_OF_BIRTH, FILE_SIZE, parseDecimal } from './fields';
import { findField } from './catalogue';

describe('stored numbers', () => {
  it.each([
    ['12.5', 12.5],
    [' 3 ', 3],
    ['.5', 0.5],
    ['0', undefined],
    ['0.0', undefined],
    ['', undefined],
    ['abc', undefined],
    ['10MB', undefined],
    ['1e3', undefined],
    ['-4', undefined],
    [7, 7],
  ])('%j is stored as %j', (text, stored) => {
    expect(parseDecimal(text)).toBe(stored);
  });
});

describe('chip values', () => {
  it.each([
    ['a creation date', DATE_CREATED[0]!, new Date(2024, 0, 31), '31 Jan 2024'],
    ['a stored date value', DATE_CREATED[1]!, { year: 2024, month: 12, day: 1 }, '1 Dec 2024'],
    ['an unreadable date', DATE_CREATED[0]!, 'soon', 'Invalid date'],
    ['a date of birth', DATE_OF_BIRTH[0]!, new Date(1950, 2, 5), '5 Mar 1950'],
    ['a size', FILE_SIZE[1]!, 12.5, '12.5MB'],
  ])('%s', (_what, field, value, chip) => {
    expect(field.rangeProps!.format(value)).toBe(chip);
  });
});

it('finds a field among a type fields, advanced fields and training fields', () => {
  expect(findField('heidelberg', 'image-folder-location')?.label).toBe('Select folder of Heidelberg files');
  expect(findField('heidelberg', 'max-bscan')?.filterType).toBe('max-frames');
  expect(findField('heidelberg', 'infer-class-labels')?.component).toBe('switch');
  expect(findField('csv', 'min-file-size')).toBeUndefined();
  expect(findField('floppy', 'x')).toBeUndefined();
});
