import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function UsersPane() {
  return <EmptyPane title="Users" />;
}
