import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function UsersPane() {
  return <EmptyPane title="Users" />;
}
